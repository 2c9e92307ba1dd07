// A user's configuration file: read into chart records, then every equation it gives evaluated
// over still statistics and every output line made, as a first sample would. Nothing is sampled
// for real: no file it names is read and no command it names is run.
#include "fuzz_support.h"
#include "perfscroll.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Perfscroll& ps = perfscroll();
    ps.settings = Settings{};
    ps.settings.config_file = fuzz::put_file("perfscroll.conf", fuzz::text(data, size));
    chart_data chart;
    if (load_config(chart)) return 0;
    sample_block still{};
    for (auto& p : chart.params) {
        const chart_param& q = *p;
        if (!q.equation) continue;
        const double* prev = q.prev_values.empty() ? nullptr : q.prev_values.data();
        const double* cur = q.cur_values.empty() ? nullptr : q.cur_values.data();
        EvalResult r = evaluate(q.equation->c_str(), 1.0, still, still, q.fields, prev, cur);
        if (!r.error) p->history[0] = static_cast<float>(r.value);
    }
    chart.valid = 1;
    (void)text_names_line(chart);
    (void)text_values_line(chart);
    (void)graph_line(chart);
    rescale_chart(chart, ps.settings.chart_width);
    chart_data slider;
    copy_for_slider(chart, slider);
    return 0;
}
