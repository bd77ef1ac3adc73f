/*
 * Measures how much room a layout needs by walking its sizers and windows recursively, then grows
 * a window from its designed size until the content fits. Windows with a sizer lead back into the
 * sizer measurement, so nested panels are counted at every depth.
 */
#include "base/WindowFit.h"

#include <wx/dcclient.h>
#include <wx/sizer.h>
#include <wx/toplevel.h>

#include <algorithm>

namespace zel {
namespace {

wxSize Larger(const wxSize& a, const wxSize& b)
{
    return wxSize(std::max(a.x, b.x), std::max(a.y, b.y));
}

wxSize NeededForWindow(wxWindow* window)
{
    // Without a sizer there is nothing to descend into, so the window's own minimum counts.
    if (!window->GetSizer())
        return window->GetEffectiveMinSize();
    // A panel with a layout of its own: what its items need, plus its border,
    // and no less than a minimum it was given.
    const wxSize frame = window->GetSize() - window->GetClientSize();
    return Larger(window->GetMinSize(), NeededSize(window->GetSizer()) + frame);
}

wxSize NeededForItem(wxSizerItem* item)
{
    wxSize size;
    if (item->IsWindow())
        size = NeededForWindow(item->GetWindow());
    else if (item->IsSizer())
        size = NeededSize(item->GetSizer());
    else
        size = item->GetMinSize();   // a spacer; a stretching one needs nothing
    const int border = item->GetBorder();
    const int flags = item->GetFlag();
    size.x += ((flags & wxLEFT) ? border : 0) + ((flags & wxRIGHT) ? border : 0);
    size.y += ((flags & wxTOP) ? border : 0) + ((flags & wxBOTTOM) ? border : 0);
    return size;
}

} // namespace

wxSize NeededSize(wxSizer* sizer)
{
    auto* box = dynamic_cast<wxBoxSizer*>(sizer);
    // A static box sizer is also a wxBoxSizer, but its frame and label take room that the sum
    // below would miss.
    if (!box || dynamic_cast<wxStaticBoxSizer*>(sizer))
        return sizer->GetMinSize();
    const bool across = box->GetOrientation() == wxHORIZONTAL;
    wxSize total;
    // Adds up along the sizer's direction and takes the maximum across it, ignoring proportions.
    // In a row, 90x30 and 60x40 need 150x40.
    for (wxSizerItem* item : sizer->GetChildren()) {
        if (!item->IsShown())
            continue;
        const wxSize need = NeededForItem(item);
        if (across) {
            total.x += need.x;
            total.y = std::max(total.y, need.y);
        } else {
            total.y += need.y;
            total.x = std::max(total.x, need.x);
        }
    }
    return total;
}

void FitToContent(wxTopLevelWindow& window, const wxSize& designed, wxWindow* content)
{
    window.SetSize(designed);
    wxSize needed;
    if (content)
        needed = NeededForWindow(content);
    else if (window.GetSizer())
        needed = NeededSize(window.GetSizer());
    else
        return;
    // Read after SetSize, because needs are compared in client area. The window only grows: a
    // client area of 400x300 with a need of 450x200 becomes 450x300.
    const wxSize client = window.GetClientSize();
    const wxSize fitted = Larger(client, needed);
    if (fitted != client)
        window.SetClientSize(fitted);
    if (window.HasFlag(wxRESIZE_BORDER))
        window.SetMinClientSize(needed);
    window.Layout();
}

void SizeLabelForFont(wxWindow* label)
{
    wxClientDC dc(label);
    // The DC must measure with the label's own font, or the extent would belong to another one.
    dc.SetFont(label->GetFont());
    wxCoord width = 0, height = 0;
    dc.GetMultiLineTextExtent(label->GetLabel(), &width, &height);
    // A pixel of slack against rounding between measuring and drawing.
    label->SetMinSize(Larger(label->GetMinSize(), wxSize(width + 2, height)));
}

} // namespace zel
