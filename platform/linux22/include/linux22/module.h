#pragma once
// Loadable modules: entry points, parameters, use counts and exported symbols.
#include <cstddef>

struct module_parameter {
    const char* name;
    char type; // 'i' int, 's' string (char*)
    void* address;
    // Strings only: more than 1 makes `address` an array of that many pointers, filled
    // from a comma-separated value ("1-3s").
    int elements = 1;
};

struct module_descriptor {
    const char* name;
    int (*init)();
    void (*cleanup)();
    // Resets the module's static data so that a reload starts from scratch, as a freshly
    // loaded object would.
    void (*reset)();
    const module_parameter* parameters;
    size_t parameter_count;
};

// A module registers itself once at program start.
int linux22_register_module(const module_descriptor* m);
#define LINUX22_MODULE(var, ...)                                                                   \
    static const module_descriptor var = {__VA_ARGS__};                                            \
    [[maybe_unused]] static const int var##_registered = linux22_register_module(&var)

// A module's sources are built with LINUX22_MODULE_NAME set to its name, so that its use
// count is its own whoever calls into it.
#ifndef LINUX22_MODULE_NAME
#define LINUX22_MODULE_NAME ""
#endif
void linux22_mod_inc_use_count(const char* module);
void linux22_mod_dec_use_count(const char* module);
int linux22_mod_in_use(const char* module);
#define MOD_INC_USE_COUNT linux22_mod_inc_use_count(LINUX22_MODULE_NAME)
#define MOD_DEC_USE_COUNT linux22_mod_dec_use_count(LINUX22_MODULE_NAME)
#define MOD_IN_USE linux22_mod_in_use(LINUX22_MODULE_NAME)

// Symbols a module offers to other kernel code.
void linux22_export_symbol(const char* name, void* address);
#define EXPORT_SYMBOL(sym) linux22_export_symbol(#sym, reinterpret_cast<void*>(&(sym)))
void* get_module_symbol(const char* module, const char* name);
