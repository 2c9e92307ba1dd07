// The program entry of a display; built once per flavour of the framework.
#include "shell.h"
#include "ssframework/display.h"
#include "ssframework/visual.h"
#ifdef SSFW_HOOKS
#include "ssframework/hooks.h"
#endif

int main(int argc, char** argv) {
#ifdef SSFW_HOOKS
    glue_build_tables();
#endif
#ifdef SSFW_GL
    Visual* (*visual_choice)(Screen*) = gl_default_visual_choice;
#else
    Visual* (*visual_choice)(Screen*) = default_visual_choice;
#endif
    ShellSetup setup{&display_class, display_defaults, display_options, display_run, visual_choice};
    shell_main(argc, argv, setup);
}
