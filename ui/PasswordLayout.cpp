/*
 * Builds the label, check box and button rows of the password dialogs as sizers that the caller
 * adds to its own layout. AlignFieldRows creates nothing: it only sets minimum widths on the
 * labels, and the rows from FieldRow turn those into a common field start when given the same
 * gaps.
 */
#include "ui/PasswordLayout.h"

#include "ui/platform/WindowFit.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>

#include <algorithm>

namespace zel {

wxBoxSizer* FieldRow(wxWindow* label, int gap, wxWindow* field)
{
    // The label keeps its width (see AlignFieldRows) and the field takes the
    // rest: shares of the row would move each field by its label's length.
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(label, 0, wxALIGN_CENTER_VERTICAL | wxALL, 1);
    row->AddSpacer(gap);
    row->Add(field, 1, wxALIGN_CENTER_VERTICAL | wxALL, 1);
    return row;
}

void AlignFieldRows(std::initializer_list<LabelAndGap> rows)
{
    int fieldStart = 0;
    for (const LabelAndGap& row : rows) {
        SizeLabelForFont(row.label);
        // With a label 60 wide and gap 10, and one 90 wide and gap 5, the start is max(70, 95) =
        // 95, so the labels become 85 and 90 wide.
        fieldStart = std::max(fieldStart, row.label->GetEffectiveMinSize().x + row.gap);
    }
    for (const LabelAndGap& row : rows)
        row.label->SetMinSize(wxSize(fieldStart - row.gap, -1));
}

wxBoxSizer* CheckRow(wxCheckBox* box, std::initializer_list<wxWindow*> after)
{
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->AddSpacer(5);
    // Taking the spare width here pushes the items of `after` to the right end.
    row->Add(box, 1, wxALIGN_CENTER_VERTICAL | wxALL, 1);
    for (wxWindow* item : after)
        row->Add(item, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
    return row;
}

wxBoxSizer* DialogButtonRow(wxButton* confirm, wxButton* cancel)
{
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    // The three stretch spacers share the spare width equally.
    row->AddStretchSpacer();
    row->Add(confirm, 0);
    row->AddSpacer(10);
    row->AddStretchSpacer();
    row->AddSpacer(10);
    row->Add(cancel, 0);
    row->AddSpacer(20);
    row->AddStretchSpacer();
    return row;
}

} // namespace zel
