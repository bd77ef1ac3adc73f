// Rows shared by the two dialogs that set a password (first run and change).
#pragma once

class wxBoxSizer;
class wxButton;
class wxCheckBox;
class wxWindow;

namespace zel {

// Label (proportion 1), a gap, the field (proportion 2, centred vertically).
wxBoxSizer* FieldRow(wxWindow* label, int gap, wxWindow* field);
// A 5-pixel indent, then the show-password box.
wxBoxSizer* CheckRow(wxCheckBox* box);
// The confirming button on the left, Cancel on the right, with their gaps.
wxBoxSizer* DialogButtonRow(wxButton* confirm, wxButton* cancel);

} // namespace zel
