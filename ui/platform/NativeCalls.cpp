/*
 * Reaches a few GTK, ATK and GObject functions through pointers found by name in the running
 * process, so nothing here links against them. One shared table, filled on first use, serves the
 * public functions. Each of them checks the window, its native handle and the pointers it needs
 * before calling, and otherwise returns an empty result or does nothing.
 */
#include "ui/platform/NativeCalls.h"

#include <wx/window.h>

#include <dlfcn.h>

namespace zel {
namespace {

// The toolkit has GTK (and with it ATK) loaded already; the handful of its
// calls we need are looked up rather than built against.
template <class Function>
Function Lookup(const char* name)
{
    // Yields null when no loaded library exports the name; the cast is unchecked, so each
    // signature in the table must match the C function exactly.
    return reinterpret_cast<Function>(::dlsym(RTLD_DEFAULT, name));
}

struct Gtk {
    void* (*getAccessible)(void* widget) = Lookup<void* (*)(void*)>("gtk_widget_get_accessible");
    void (*setName)(void* object, const char* name) = Lookup<void (*)(void*, const char*)>("atk_object_set_name");
    const char* (*getName)(void* object) = Lookup<const char* (*)(void*)>("atk_object_get_name");
    void* (*styleContext)(void* widget) = Lookup<void* (*)(void*)>("gtk_widget_get_style_context");
    void* (*newCssProvider)() = Lookup<void* (*)()>("gtk_css_provider_new");
    int (*loadCss)(void* provider, const char* data, long length, void** error) =
        Lookup<int (*)(void*, const char*, long, void**)>("gtk_css_provider_load_from_data");
    void (*addProvider)(void* context, void* provider, unsigned priority) =
        Lookup<void (*)(void*, void*, unsigned)>("gtk_style_context_add_provider");
    void (*unref)(void* object) = Lookup<void (*)(void*)>("g_object_unref");
    // GtkRequisition is two ints: width, height.
    void (*preferredSize)(void* widget, int* minimum, int* natural) =
        Lookup<void (*)(void*, int*, int*)>("gtk_widget_get_preferred_size");

    bool HasAtk() const { return getAccessible && setName && getName; }
    // All or nothing: unref counts too, since without it the provider could not be released.
    bool HasCss() const { return styleContext && newCssProvider && loadCss && addProvider && unref; }
};

const Gtk& Calls()
{
    // Looked up once, so a null found on the first call stays null for the life of the process.
    static const Gtk gtk;
    return gtk;
}

void* AccessibleOf(wxWindow* window)
{
    if (!window || !Calls().HasAtk() || !window->GetHandle())
        return nullptr;
    return Calls().getAccessible(window->GetHandle());
}

// GTK_STYLE_PROVIDER_PRIORITY_APPLICATION
constexpr unsigned kApplicationPriority = 600;

} // namespace

void SetAccessibleName(wxWindow* window, const wxString& name)
{
    if (void* object = AccessibleOf(window))
        Calls().setName(object, name.utf8_str());
}

wxString AccessibleName(wxWindow* window)
{
    void* object = AccessibleOf(window);
    if (!object)
        return wxString();
    // The string belongs to the accessible object, so it is copied into a wxString and not freed.
    const char* name = Calls().getName(object);
    return name ? wxString::FromUTF8(name) : wxString();
}

void ShowProgressFill(wxWindow* gauge)
{
    const Gtk& gtk = Calls();
    if (!gauge || !gauge->GetHandle() || !gtk.HasCss())
        return;
    void* provider = gtk.newCssProvider();
    if (!provider)
        return;
    static const char css[] =
        "progress { background-color: @theme_selected_bg_color; border-color: @theme_selected_bg_color; }";
    // Length -1 means the text ends at its null; a failed parse adds nothing, yet the provider is
    // still released below.
    if (gtk.loadCss(provider, css, -1, nullptr))
        gtk.addProvider(gtk.styleContext(gauge->GetHandle()), provider, kApplicationPriority);
    gtk.unref(provider);   // the style context keeps its own reference
}

NativeSizes NativeSizesOf(wxWindow* control)
{
    NativeSizes sizes;
    if (!control || !control->GetHandle() || !Calls().preferredSize)
        return sizes;
    // Each array stands in for a GtkRequisition, so index 0 is the width and 1 the height.
    int minimum[2] = {0, 0}, natural[2] = {0, 0};
    Calls().preferredSize(control->GetHandle(), minimum, natural);
    sizes.minimum = wxSize(minimum[0], minimum[1]);
    sizes.natural = wxSize(natural[0], natural[1]);
    return sizes;
}

} // namespace zel
