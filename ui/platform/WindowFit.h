// Sizes of windows that hold whatever their content needs, at any display
// scale and text size.
#pragma once

#include <wx/gdicmn.h>

#include <wx/string.h>

class wxSizer;
class wxTextCtrl;
class wxTopLevelWindow;
class wxWindow;

namespace zel {

// Gives the window the size its design names when its content fits in that,
// and otherwise the size the content needs; a resizable window also gets the
// content's size as its minimum. `content` is the one child that fills the
// client area (a panel with a sizer); without it the window's own sizer is
// measured. Call after the layout is built and before the window is centred.
void FitToContent(wxTopLevelWindow& window, const wxSize& designed, wxWindow* content = nullptr);

// The room a sizer's items need: each at its minimum, with its borders.
// (The toolkit's own minimum also keeps the proportions of stretching items,
// which for a layout of many stretches asks for several times the room the
// items need.)
wxSize NeededSize(wxSizer* sizer);

// A label given its own font before its window is shown is measured by
// the toolkit in the old font (GTK applies the new one only when it draws
// the label), so it would be laid out too small; this sizes it from its text
// in the new font.
void SizeLabelForFont(wxWindow* label);

// The content of a window inside the toolkit's standard margin, so that no
// text touches the window's edge, however tightly the window fits.
wxSizer* WithStandardMargin(wxSizer* content);

// Shows `text` in the field while it is empty, and makes the field at least
// wide enough to show the text whole in the field's font (measured again
// once the window is shown and styled, see FitToContent).
void SetPlaceholder(wxTextCtrl* field, const wxString& text);

} // namespace zel
