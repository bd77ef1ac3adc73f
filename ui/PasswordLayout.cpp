#include "ui/PasswordLayout.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>

namespace zel {

wxBoxSizer* FieldRow(wxWindow* label, int gap, wxWindow* field)
{
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(label, 1, wxALL, 1);
    row->AddSpacer(gap);
    row->Add(field, 2, wxALIGN_CENTER_VERTICAL | wxALL, 1);
    return row;
}

wxBoxSizer* CheckRow(wxCheckBox* box)
{
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->AddSpacer(5);
    row->Add(box, 1, wxALIGN_CENTER_VERTICAL | wxALL, 1);
    return row;
}

wxBoxSizer* DialogButtonRow(wxButton* confirm, wxButton* cancel)
{
    auto* row = new wxBoxSizer(wxHORIZONTAL);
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
