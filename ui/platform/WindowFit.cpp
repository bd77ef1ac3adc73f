#include "ui/platform/WindowFit.h"

#include "ui/platform/NativeCalls.h"

#include <wx/dcclient.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

#include <algorithm>
#include <memory>

namespace zel {
namespace {

wxSize Larger(const wxSize& a, const wxSize& b)
{
    return wxSize(std::max(a.x, b.x), std::max(a.y, b.y));
}

// The width a field needs to show its placeholder whole: the text in the
// field's font, and the field's own frame and inner margins around it.
int PlaceholderWidth(wxTextCtrl* field)
{
    const wxString placeholder = field->GetHint();
    if (placeholder.empty())
        return -1;
    // Two pixels of slack against rounding between measuring and drawing,
    // as for labels.
    return field->GetSizeFromTextSize(field->GetTextExtent(placeholder).x + 2).x;
}

wxSize NeededForWindow(wxWindow* window)
{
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
    if (!box || dynamic_cast<wxStaticBoxSizer*>(sizer))
        return sizer->GetMinSize();
    const bool across = box->GetOrientation() == wxHORIZONTAL;
    wxSize total;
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

namespace {

wxSize NeededByContent(wxTopLevelWindow& window, wxWindow* content)
{
    if (content)
        return NeededForWindow(content);
    if (window.GetSizer())
        return NeededSize(window.GetSizer());
    return wxSize();
}

// Lays out every panel again, from the top: one whose size did not change
// would otherwise keep the places it gave with the sizes measured before.
void LayOutAll(wxWindow* window)
{
    window->Layout();
    for (wxWindow* child : window->GetChildren())
        if (!child->IsTopLevel() && child->GetSizer())
            LayOutAll(child);
}

// Gives the window at least the client size `least`, and a resizable one
// `needed` as its minimum.
void GrowTo(wxTopLevelWindow& window, const wxSize& least, const wxSize& needed)
{
    const wxSize client = window.GetClientSize();
    const wxSize fitted = Larger(client, least);
    if (fitted != client)
        window.SetClientSize(fitted);
    // The content's need, but never below a smallest size the window was
    // given: measuring again after the first show must not undo that floor.
    if (window.HasFlag(wxRESIZE_BORDER))
        window.SetMinClientSize(Larger(needed, window.GetMinClientSize()));
    LayOutAll(&window);
}

// Measures every control again, now that GTK has styled it. A text field
// is held at the height GTK asks for it: the toolkit's own measure of it
// grows with the field at each layout.
void MeasureAgain(wxWindow* window)
{
    for (wxWindow* child : window->GetChildren()) {
        if (child->IsTopLevel())
            continue;
        child->InvalidateBestSize();
        auto* field = dynamic_cast<wxTextCtrl*>(child);
        if (field && !child->HasFlag(wxTE_MULTILINE)) {
            const int height = NativeSizesOf(child).natural.y;
            const int width = std::max(child->GetMinSize().x, PlaceholderWidth(field));
            if (height > 0)
                child->SetMinSize(wxSize(width, height));
        }
        MeasureAgain(child);
    }
}

// While the window manager frames a window its client area can read as
// empty for a moment; measure once it has one.
void MeasureWhenFramed(wxTopLevelWindow& window, wxWindow* content, wxSize designedClient, int triesLeft)
{
    window.CallAfter([&window, content, designedClient, triesLeft] {
        const wxSize client = window.GetClientSize();
        if ((client.x <= 0 || client.y <= 0) && triesLeft > 0) {
            // Again at the next change of size, which the framing brings.
            auto pending = std::make_shared<bool>(true);
            window.Bind(wxEVT_SIZE, [&window, content, designedClient, triesLeft, pending](wxSizeEvent& event) {
                event.Skip();
                if (!*pending)
                    return;
                *pending = false;
                MeasureWhenFramed(window, content, designedClient, triesLeft - 1);
            });
            return;
        }
        MeasureAgain(&window);
        // Against the designed size, not the size read now, which can be
        // a passing one while the window is framed.
        const wxSize needed = NeededByContent(window, content);
        GrowTo(window, Larger(designedClient, needed), needed);
    });
}

} // namespace

void FitToContent(wxTopLevelWindow& window, const wxSize& designed, wxWindow* content)
{
    window.SetSize(designed);
    const wxSize designedClient = window.GetClientSize();
    const wxSize needed = NeededByContent(window, content);
    GrowTo(window, needed, needed);
    // GTK gives its controls their final sizes (theme, fonts) only once they
    // are shown, and the window manager's frame is known only then: measure
    // again at that point.
    window.Bind(wxEVT_SHOW, [&window, content, designedClient](wxShowEvent& event) {
        event.Skip();
        if (!event.IsShown())
            return;
        MeasureWhenFramed(window, content, designedClient, 3);
    });
}

wxSizer* WithStandardMargin(wxSizer* content)
{
    auto* framed = new wxBoxSizer(wxVERTICAL);
    framed->Add(content, wxSizerFlags(1).Expand().Border());
    return framed;
}

void SetPlaceholder(wxTextCtrl* field, const wxString& text)
{
    field->SetHint(text);
    field->SetMinSize(wxSize(std::max(field->GetMinSize().x, PlaceholderWidth(field)), field->GetMinSize().y));
}

void SizeLabelForFont(wxWindow* label)
{
    wxClientDC dc(label);
    dc.SetFont(label->GetFont());
    wxCoord width = 0, height = 0;
    dc.GetMultiLineTextExtent(label->GetLabel(), &width, &height);
    // A pixel of slack against rounding between measuring and drawing.
    label->SetMinSize(Larger(label->GetMinSize(), wxSize(width + 2, height)));
}

} // namespace zel
