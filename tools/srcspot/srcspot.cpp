// srcspot: maps code addresses of an object file to source file, line and (decoded) function
// name. The BFD library owns the object formats and the debugging information; this program only
// opens the file, reads its symbols, hands each address to the section that holds it and prints
// the answer.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <strings.h>

#include <bfd.h>
#include <libiberty/libiberty.h>

#include "demangle.h"

#ifndef SRCSPOT_TARGET
// Used when no -b option names a target, because a null target makes bfd_openr fall back to the
// default set in main; a build can define another name here.
#define SRCSPOT_TARGET "elf64-x86-64"
#endif

namespace {

constexpr const char* kProgram = "srcspot";
constexpr const char* kVersion = "2.9.1";
// Lies above the range of a char, so the value getopt_long returns for --lang can't collide with a
// short option letter.
constexpr int kOptionLang = 0x100;

// main fills in the options once, slurp_symtab the symbol table, and the fields from pc down are
// rewritten for every address. The whole object reaches the section callback through the library's
// void pointer.
struct srcspot_state {
    const char* program_name = kProgram;
    bool basenames = false;
    bool demangle = false;
    bool functions = false;
    int demangle_options = spot_demangle::OPT_PARAMS | spot_demangle::OPT_ANSI;
    char** addresses = nullptr;
    int address_count = 0;
    asymbol** symbols = nullptr;
    // The address being looked up and what the library said about it.
    bfd_vma pc = 0;
    bool found = false;
    const char* filename = nullptr;
    const char* functionname = nullptr;
    unsigned int line = 0;
};

// Reads the library's last error, so it has to run before another library call can replace that
// error.
void report_bfd_error(const srcspot_state& st, const char* subject) {
    const char* message = bfd_errmsg(bfd_get_error());
    if (subject)
        fprintf(stderr, "%s: %s: %s\n", st.program_name, subject, message);
    else
        fprintf(stderr, "%s: %s\n", st.program_name, message);
}

[[noreturn]] void fatal_bfd_error(const srcspot_state& st, const char* subject) {
    report_bfd_error(st, subject);
    exit(1);
}

[[noreturn]] __attribute__((format(printf, 2, 3))) void fatal(const srcspot_state& st,
                                                              const char* format, ...) {
    fprintf(stderr, "%s: ", st.program_name);
    va_list ap;
    va_start(ap, format);
    vfprintf(stderr, format, ap);
    va_end(ap);
    fputc('\n', stderr);
    exit(1);
}

void list_supported_targets(const char* name, FILE* f) {
    if (name)
        fprintf(f, "%s: supported targets:", name);
    else
        fprintf(f, "Supported targets:");
    const char** targets = bfd_target_list();
    for (const char** t = targets; t && *t; ++t)
        fprintf(f, " %s", *t);
    // The library allocates the vector but not the names in it, so a single free is enough.
    free(targets);
    fputc('\n', f);
}

[[noreturn]] void usage(const srcspot_state& st, FILE* stream, int status) {
    fprintf(stream,
            "Usage: %s [-CfsHV] [-b bfdname] [--target=bfdname]\n"
            "       [-e executable] [--exe=executable] [--demangle] [--lang=language]\n"
            "       [--basenames] [--functions] [addr addr ...]\n",
            st.program_name);
    list_supported_targets(st.program_name, stream);
    if (status == 0) fprintf(stream, "Report bugs to <orrery-bugs@example.org>\n");
    exit(status);
}

// Runs once per section, since bfd_map_over_sections has no way to stop early; the found flag
// makes the first answer stand and turns the remaining calls into no-ops.
void find_address_in_section(bfd* abfd, asection* section, void* data) {
    srcspot_state& st = *static_cast<srcspot_state*>(data);
    if (st.found) return;
    // Sections that take no memory at run time, such as debugging data, usually have address 0 and
    // would otherwise claim small addresses.
    if ((bfd_section_flags(section) & SEC_ALLOC) == 0) return;
    bfd_vma vma = bfd_section_vma(section);
    // bfd_vma is unsigned, so without this test the subtraction below would wrap. With vma 0x1000
    // and size 0x200, pc 0x11ff gives offset 0x1ff and is accepted, while 0x1200 gives 0x200 and
    // is refused.
    if (st.pc < vma) return;
    // Only the section that holds the address may answer: asked about an address beyond its end,
    // the library falls back to the nearest symbol and reports a function that is not there.
    if (st.pc - vma >= bfd_section_size(section)) return;
    // The library expects an offset within the section, not an address. The strings it hands back
    // remain its own and must not be freed here.
    st.found = bfd_find_nearest_line(abfd, section, st.symbols, st.pc - vma, &st.filename,
                                     &st.functionname, &st.line);
}

// Prints one line per address, or two with -f, and keeps that count for unknown addresses too, so
// a reader can pair answers with questions.
void print_answer(const srcspot_state& st) {
    if (!st.found) {
        if (st.functions) fputs("??\n", stdout);
        fputs("??:0\n", stdout);
        return;
    }
    if (st.functions) {
        const char* name = st.functionname;
        char* decoded = nullptr;
        if (!name || !*name) {
            name = "??";
        } else if (st.demangle) {
            decoded = spot_demangle::demangle_symbol(name, st.demangle_options);
            // A name that can't be decoded is printed as it stands in the symbol table.
            if (decoded) name = decoded;
        }
        printf("%s\n", name);
        // name may point into this text, so it is released after printing; when nothing was
        // decoded the pointer is null and free does nothing.
        free(decoded);
    }
    // The library may find a line but no file; print the unknown mark rather than a null.
    const char* file = st.filename ? st.filename : "??";
    if (st.basenames) {
        // src/geo/a.cpp becomes a.cpp, while a name without a slash, including the unknown mark,
        // stays whole.
        if (const char* slash = strrchr(file, '/')) file = slash + 1;
    }
    printf("%s:%u\n", file, st.line);
}

// Takes addresses from the command line if there are any, otherwise one per line from standard
// input until it ends.
void translate_addresses(srcspot_state& st, bfd* abfd) {
    const bool from_stdin = st.address_count == 0;
    int next = 0;
    char buf[100];
    for (;;) {
        const char* text;
        if (from_stdin) {
            if (!fgets(buf, sizeof buf, stdin)) break;
            text = buf;
        } else {
            if (next >= st.address_count) break;
            text = st.addresses[next++];
        }
        // Base 16 accepts both 401000 and 0x401000, and a newline left by fgets simply ends the
        // number.
        st.pc = bfd_scan_vma(text, nullptr, 16);
        // Without this reset the callback would return at once for the next address and the
        // previous answer would be printed again.
        st.found = false;
        st.filename = st.functionname = nullptr;
        st.line = 0;
        bfd_map_over_sections(abfd, find_address_in_section, &st);
        print_answer(st);
        // A pipe reader waits for each answer before it sends the next address.
        fflush(stdout);
    }
}

// Leaves symbols null when the file has none. The upper bound is in bytes and includes room for
// the null pointer that ends the table.
void slurp_symtab(srcspot_state& st, bfd* abfd, const char* file_name) {
    if ((bfd_get_file_flags(abfd) & HAS_SYMS) == 0) return;
    long storage = bfd_get_symtab_upper_bound(abfd);
    if (storage < 0) fatal_bfd_error(st, file_name);
    st.symbols = static_cast<asymbol**>(xmalloc(static_cast<size_t>(storage)));
    if (bfd_canonicalize_symtab(abfd, st.symbols) < 0) fatal_bfd_error(st, file_name);
}

void process_file(srcspot_state& st, const char* file_name, const char* target) {
    bfd* abfd = bfd_openr(file_name, target);
    if (!abfd) fatal_bfd_error(st, file_name);
    // Tested before the object format so that an archive gets a message of its own instead of a
    // general format error.
    if (bfd_check_format(abfd, bfd_archive)) {
        bfd_close(abfd);
        fatal(st, "%s: can not get addresses from archive", file_name);
    }
    char** matching = nullptr;
    // The library fills the list of matching names when several formats fit, and the caller then
    // has to free it.
    if (!bfd_check_format_matches(abfd, bfd_object, &matching)) {
        report_bfd_error(st, file_name);
        if (bfd_get_error() == bfd_error_file_ambiguously_recognized) {
            fprintf(stderr, "%s: Matching formats:", st.program_name);
            for (char** m = matching; m && *m; ++m)
                fprintf(stderr, " %s", *m);
            fputc('\n', stderr);
            free(matching);
        }
        bfd_close(abfd);
        exit(1);
    }
    slurp_symtab(st, abfd, file_name);
    translate_addresses(st, abfd);
    // The array came from xmalloc, but the symbols it points to belong to the bfd and go when it
    // is closed.
    free(st.symbols);
    st.symbols = nullptr;
    bfd_close(abfd);
}

} // namespace

int main(int argc, char** argv) {
    srcspot_state st;
    if (argc > 0 && argv[0]) st.program_name = argv[0];
    xmalloc_set_program_name(st.program_name);

    // Compares the value built into the header with the one the linked library returns, before
    // anything relies on their shared structures.
    if (bfd_init() != BFD_INIT_MAGIC) fatal(st, "fatal error: libbfd ABI mismatch");
    if (!bfd_set_default_target(SRCSPOT_TARGET)) {
        // concat needs the null to find the end of its arguments. The text isn't freed because the
        // next call exits.
        char* subject = concat("can't set BFD default target to `", SRCSPOT_TARGET, "'", nullptr);
        fatal_bfd_error(st, subject);
    }

    static const struct option long_options[] = {
        {"basenames", no_argument, nullptr, 's'},
        {"demangle", no_argument, nullptr, 'C'},
        {"exe", required_argument, nullptr, 'e'},
        {"functions", no_argument, nullptr, 'f'},
        {"target", required_argument, nullptr, 'b'},
        {"help", no_argument, nullptr, 'H'},
        {"version", no_argument, nullptr, 'V'},
        {"lang", required_argument, nullptr, kOptionLang},
        {nullptr, 0, nullptr, 0},
    };
    const char* file_name = nullptr;
    const char* target = nullptr;
    int c;
    while ((c = getopt_long(argc, argv, "b:Ce:sfHV", long_options, nullptr)) != -1) {
        switch (c) {
        case 'b':
            target = optarg;
            break;
        case 'C':
            st.demangle = true;
            break;
        case 'e':
            file_name = optarg;
            break;
        case 's':
            st.basenames = true;
            break;
        case 'f':
            st.functions = true;
            break;
        case 'H':
            // usage doesn't return, so control can't run on into the next case.
            usage(st, stdout, 0);
        case 'V':
            printf("Orrery %s %s\n", kProgram, kVersion);
            exit(0);
        case kOptionLang:
            // Replaces the C++ options rather than adding to them; other languages leave the
            // default in place. Names are still decoded only if -C is given.
            if (strcasecmp(optarg, "gnat") == 0) st.demangle_options = spot_demangle::OPT_ADA;
            break;
        default:
            usage(st, stderr, 1);
        }
    }
    // Valid only after the option loop, when optind marks the first operand; with none left the
    // count is 0 and addresses are read from standard input.
    st.addresses = argv + optind;
    st.address_count = argc - optind;
    process_file(st, file_name ? file_name : "a.out", target);
    return 0;
}
