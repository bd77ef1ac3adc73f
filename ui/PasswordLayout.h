// Rows shared by the two dialogs that set a password (first run and change).
#pragma once

#include <initializer_list>

class wxBoxSizer;
class wxButton;
class wxCheckBox;
class wxWindow;

namespace zel {

// Label, a gap, the field (centred vertically, taking the rest of the row).
wxBoxSizer* FieldRow(wxWindow* label, int gap, wxWindow* field);
// Widens the labels of field rows so that their fields start at one
// position whatever the labels' text, font and gap.
struct LabelAndGap {
    wxWindow* label;
    int gap;
};
void AlignFieldRows(std::initializer_list<LabelAndGap> rows);
// A 5-pixel indent, then the show-password box, then `after` (buttons).
wxBoxSizer* CheckRow(wxCheckBox* box, std::initializer_list<wxWindow*> after = {});
// The confirming button on the left, Cancel on the right, with their gaps.
wxBoxSizer* DialogButtonRow(wxButton* confirm, wxButton* cancel);

} // namespace zel
