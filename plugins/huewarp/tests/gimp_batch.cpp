/*
 * Lets tests drive the plug-in through a real GIMP console, kept apart from the user's own
 * profile. The GimpBatch constructor prepares a private GIMP folder, or records in missing_ what
 * stands in the way. After that, start writes a Scheme script and launches the console on it, and
 * run adds a deadline and collects the output. The free functions support such scripts: they quote
 * values as Scheme text, supply common definitions, and write and read the PNG pictures that go in
 * and come out.
 */
#include "gimp_batch.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace huewarp_test {

namespace {

// The first executable match wins, so within a folder the versioned name is preferred to the plain
// one. An empty result means none was found.
std::string find_console() {
    for (const char* dir : {"/usr/bin", "/usr/local/bin"})
        for (const char* name : {"gimp-console-2.10", "gimp-console"}) {
            std::string path = std::string(dir) + "/" + name;
            if (access(path.c_str(), X_OK) == 0) return path;
        }
    return {};
}

// Gives the plug-in a folder of its own name, the layout GIMP 2.10 searches, such as
// plug-ins/file-png/file-png. mkdir creates a single level, so the parent must exist. An existing
// link of that name makes the result false.
bool link_plug_in(const std::string& target, const std::string& folder, const std::string& name) {
    mkdir(folder.c_str(), 0700);
    return symlink(target.c_str(), (folder + "/" + name).c_str()) == 0;
}

} // namespace

// The checks come first, and a failed one returns before anything is created; start depends on the
// folders made further down.
GimpBatch::GimpBatch() {
    console_ = find_console();
    const std::string system_plug_ins = std::string(GIMP_LIB_DIR) + "/plug-ins";
    // The link into the plug-in folder must not depend on where the test was started.
    std::string plugin = testkit::bin_path("huewarp");
    // realpath allocates the result, which must be freed. If the file does not exist, the
    // unresolved path is kept and appears in the message below.
    if (char* real = realpath(plugin.c_str(), nullptr)) {
        plugin = real;
        free(real);
    }
    if (console_.empty()) {
        missing_ = "gimp-console is not installed";
        return;
    }
    if (access(plugin.c_str(), X_OK) != 0) {
        missing_ = "the huewarp plug-in is not built (" + plugin + ")";
        return;
    }
    // script-fu interprets the batch commands, and file-png provides the load and save procedures
    // that the prelude calls.
    for (const char* needed : {"script-fu", "file-png"})
        if (access((system_plug_ins + "/" + needed + "/" + needed).c_str(), X_OK) != 0) {
            missing_ = std::string("the host's ") + needed + " plug-in is missing";
            return;
        }
    // Only these plug-ins are on the path: start-up stays quick and nothing else is ever run.
    const std::string plug_ins = dir_.file("plug-ins");
    mkdir(plug_ins.c_str(), 0700);
    for (const char* name : {"script-fu", "file-png"})
        link_plug_in(system_plug_ins + "/" + name + "/" + name, plug_ins + "/" + name, name);
    link_plug_in(plugin, plug_ins + "/huewarp", "huewarp");

    const std::string gimp_dir = dir_.file("gimp");
    mkdir(gimp_dir.c_str(), 0700);
    for (const char* data :
         {"brushes", "dynamics", "gradients", "palettes", "patterns", "tool-presets"})
        mkdir((gimp_dir + "/" + data).c_str(), 0700);
    testkit::write_file(gimp_dir + "/gimprc", "(plug-in-path \"" + plug_ins + "\")\n");
    mkdir(dir_.file("home").c_str(), 0700);
}

testkit::Child GimpBatch::start(const std::string& script,
                                const std::map<std::string, std::string>& env) const {
    // Each start reuses this one file, so a second start would replace the script of a console
    // that has not loaded it yet.
    const std::string script_path = dir_.file("batch.scm");
    testkit::write_file(script_path, script);
    testkit::ChildOptions options;
    options.env = env;
    // Assigned after the caller's variables are copied, so these win over entries of the same
    // name. They keep the console out of the user's real profile and its messages untranslated.
    options.env["GIMP2_DIRECTORY"] = dir_.file("gimp");
    options.env["HOME"] = dir_.file("home");
    options.env["XDG_CONFIG_HOME"] = dir_.file("home/.config");
    options.env["XDG_CACHE_HOME"] = dir_.file("home/.cache");
    options.env["XDG_DATA_HOME"] = dir_.file("home/.local/share");
    options.env["LANG"] = "C";
    options.env["LC_ALL"] = "C";
    // The options turn off the interface, the data files and the fonts. The commands run in order:
    // load the script, then quit. Without the second, the console would keep running and run would
    // reach its deadline.
    return testkit::Child({console_, "-i", "-d", "-f", "--batch-interpreter",
                           "plug-in-script-fu-eval", "-b",
                           "(load " + scheme_string(script_path) + ")", "-b", "(gimp-quit 0)"},
                          options);
}

// After a timeout the child is killed and exit_code keeps its initial value. Output is collected
// either way, so whatever a stuck script printed is still returned.
testkit::RunResult GimpBatch::run(const std::string& script, std::chrono::milliseconds deadline,
                                  const std::map<std::string, std::string>& env) const {
    testkit::Child child = start(script, env);
    testkit::RunResult result;
    if (auto code = child.wait_exit(deadline))
        result.exit_code = *code;
    else
        child.kill_and_wait();
    result.out = child.stdout_text();
    result.err = child.stderr_text();
    return result;
}

// The plug-in is a separate process from the console, so its sanitizer report need not affect the
// console's exit code and has to be found in the text.
bool sanitizer_complained(const std::string& text) {
    return text.find("AddressSanitizer") != std::string::npos ||
           text.find("LeakSanitizer") != std::string::npos ||
           text.find("runtime error:") != std::string::npos;
}

// Backslashes and double quotes get a backslash in front, so a"b becomes "a\"b". Other characters
// are copied as they are.
std::string scheme_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Produces a vector literal: the bytes 1, 20 and 255 become #(1 20 255), and no bytes give #().
std::string scheme_bytes(const std::vector<std::uint8_t>& bytes) {
    std::string out = "#(";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ' ';
        out += std::to_string(bytes[i]);
    }
    return out + ")";
}

// Definitions to place ahead of a test's script. report writes one (tag value) list per line to
// the results file. status-of calls a thunk and returns ("ok" result), or escapes through the
// error hook with a list that starts with "error", so a failing call can be reported instead of
// ending the script. It restores the previous hook on both paths.
std::string scheme_prelude(const std::string& results_path) {
    return "(define out (open-output-file " + scheme_string(results_path) + "))\n" + R"SCM(
(define (report tag value) (write (list tag value) out) (newline out))
(define (status-of thunk)
  (call/cc
    (lambda (k)
      (let ((old *error-hook*))
        (set! *error-hook* (lambda args (set! *error-hook* old) (k (cons "error" args))))
        (let ((r (thunk))) (set! *error-hook* old) (list "ok" r))))))
(define (load-png path)
  (let* ((img (car (file-png-load RUN-NONINTERACTIVE path path))))
    (list img (car (gimp-image-get-active-drawable img)))))
(define (save-png img drawable path)
  (file-png-save2 RUN-NONINTERACTIVE img drawable path path 0 9 0 0 0 0 0 0 1))
)SCM";
}

// p.data must hold width * height * channels bytes, since a row stride of 0 tells libpng that rows
// are packed. A channel count other than 4 is written as RGB.
bool write_picture(const Picture& p, const std::string& path) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(p.width);
    image.height = static_cast<png_uint_32>(p.height);
    image.format = p.channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    return png_image_write_to_file(&image, path.c_str(), 0, p.data.data(), 0, nullptr) != 0;
}

bool read_picture(const std::string& path, Picture& p) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    p.channels = (image.format & PNG_FORMAT_FLAG_ALPHA) ? 4 : 3;
    // Asks libpng to convert whatever the file holds, grey or palette included, to 8-bit RGB or
    // RGBA. It must precede PNG_IMAGE_SIZE, which depends on the format: 5 by 4 pixels with alpha
    // need 80 bytes.
    image.format = p.channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    p.width = static_cast<int>(image.width);
    p.height = static_cast<int>(image.height);
    p.data.assign(PNG_IMAGE_SIZE(image), 0);
    // When decoding fails at this point, p already has the new dimensions, so callers must not use
    // it after a false result.
    if (!png_image_finish_read(&image, nullptr, p.data.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    return true;
}

} // namespace huewarp_test
