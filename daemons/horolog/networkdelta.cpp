// The network's offset: a weighted iterative median of the trusted hosts' measured offsets, so
// one wild clock cannot drag the others.
#include "horolog.h"

#include <cmath>

namespace horolog {

namespace {
void mtrace(Horolog* st, const char* fmt, long a, int pass, int n) {
    if (st) tprintf(*st, fmt, a, pass, n);
}
} // namespace

// Moves a until the values above and below it differ in number by at most one, then settles it on
// its neighbours. eps smooths the weights and is updated for a later call; a null st turns tracing
// off. For {0, 10, 1000} from 336, n is -1 at once and the result is below, 10.
long medianestimate(Horolog* st, float a, float* eps, const std::vector<long>& values,
                    float limit) {
    float e = *eps;
    if (e < 1) {
        e = -e;
        if (e < 1) e = 1;
    }
    float ub = 2147483648.0f, lb = -2147483648.0f;
    int pass = 1;
    int n;
    float above, below;
    for (;;) {
        n = 0;
        above = 2147483648.0f;
        below = -2147483648.0f;
        float sw = 0, sxw = 0;
        for (long v : values) {
            float x = float(v);
            if (x == a) continue;
            if (x > a) {
                n++;
                if (x < above) above = x;
            } else {
                n--;
                if (x > below) below = x;
            }
            // Near values weigh more than far ones, and e bounds the weight of a very close one.
            float w = 1.0f / (e + std::fabs(x - a));
            sw += w;
            sxw += x * w;
        }
        if (ub - lb < limit || sw == 0) {
            mtrace(st, "%ld in %d passes; early out balance=%d\n", long(a), pass, n);
            return long(a);
        }
        float step = (sxw / sw - a) * 1.5f;
        float na;
        if (n >= 2) {
            lb = a;
            // With two more values above than below, the median is not under `above`, so the step
            // starts there. A step past the upper bound is replaced by the middle of the bracket.
            na = above + (step > 0 ? step : 0);
            if (na > ub) na = (a + ub) / 2;
        } else if (n <= -2) {
            ub = a;
            na = below + (step < 0 ? step : 0);
            if (na < lb) na = (a + lb) / 2;
        } else {
            break;
        }
        if (na == a) {
            mtrace(st, "%ld in %d passes; force out balance=%d\n", long(a), pass, n);
            return long(a);
        }
        e = 1.5f * std::fabs(std::trunc(na - a));
        *eps = e;
        pass++;
        a = na;
    }
    // The median of an even count lies between two values: the neighbours of a, or a itself and
    // its neighbour on the side with more values.
    if (values.size() % 2 == 0) {
        if (n == 0)
            a = (above + below) / 2;
        else if (n > 0)
            a = (a + above) / 2;
        else
            a = (below + a) / 2;
    } else if (n > 0) {
        a = above;
    } else if (n < 0) {
        a = below;
    }
    mtrace(st, "%ld in %d passes\n", long(a), pass, 0);
    return long(a);
}

long estimatedelta(Horolog& st) {
    // This host takes part with its own offset of 0.
    std::vector<long> values{0};
    long sum = 0;
    for (int i = st.hosts[0].l_fwd; i != 0; i = st.hosts[i].l_fwd) {
        const HostEntry& h = st.hosts[i];
        if (h.good && h.noanswer == 0 && h.delta != NO_DELTA) {
            values.push_back(h.delta);
            sum += h.delta;
        }
    }
    // Alone among the trusted keepers of time: leave the clocks where they are.
    if (values.size() == 1) return 0;
    long a = sum / long(values.size());
    float eps = float(a - values[0]);
    tprintf(st, "median of %d values starting at %ld is about ", int(values.size()), a);
    // A coarse pass finds the region and a finer one works on the values near it. With 0, 10 and
    // 1000, m is 10; 0 and 10 are near enough, and the second pass gives 5.
    long m = medianestimate(&st, float(a), &eps, values, 10000);

    std::vector<long> near;
    int i = 0;
    do {
        const HostEntry& h = st.hosts[i];
        // Untrusted hosts may count here, but only within 8 of the median; trusted ones count
        // within 18.
        if (h.noanswer == 0 && h.delta != NO_DELTA && h.delta >= m - 18 && h.delta <= m + 18 &&
            (h.good || (h.delta >= m - 8 && h.delta <= m + 8)))
            near.push_back(h.delta);
        i = h.l_fwd;
    } while (i != 0);
    // Offsets 0 and 100 give m = 50, with neither in range.
    if (near.empty()) {
        tprintf(st, "nothing close to median %ld\n", m);
        return m;
    }
    if (near.size() == 1) {
        tprintf(st, "only value near median is %ld\n", near[0]);
        return near[0];
    }
    tprintf(st, "median of %ld values starting at %ld is ", long(near.size()), m);
    return medianestimate(&st, float(m), &eps, near, 1);
}

} // namespace horolog
