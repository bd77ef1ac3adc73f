// The few calls into the desktop's toolkit (GTK) that the windows need and
// wxWidgets does not offer. Each has no effect where GTK is not loaded.
#pragma once

#include <wx/gdicmn.h>
#include <wx/string.h>

class wxWindow;

namespace zel {

// Names a control for screen readers. The toolkit exposes its controls
// through the desktop's accessibility layer, but one without a label (a
// picture button, a text field, a progress bar) is announced without a name.
void SetAccessibleName(wxWindow* window, const wxString& name);
// The name a screen reader announces for the control (empty when none).
wxString AccessibleName(wxWindow* window);

// The filled part of a progress bar in wxWidgets' windows is drawn without
// a colour (the theme's colour for it does not reach it), so the bar looks
// empty at any value; this gives the fill the theme's selection colour.
void ShowProgressFill(wxWindow* gauge);

// The sizes GTK asks for a control, as it is styled now: the least it can
// be drawn in, and the size it would like. Both are 0x0 where GTK is not
// loaded. (wxWidgets' own best size of a text field grows with the field,
// so it cannot tell what the field needs.)
struct NativeSizes {
    wxSize minimum;
    wxSize natural;
};
NativeSizes NativeSizesOf(wxWindow* control);

} // namespace zel
