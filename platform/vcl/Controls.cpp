/*
 * Implements the control layer over Qt widgets. Each TControl holds one widget pointer and reads
 * and writes geometry, visibility, enabled state, palette and font directly on that widget,
 * keeping only alignment and background colour itself. TFont is a view onto its control's widget
 * font, so every setter copies the font, changes it and sets it back. TWinControl keeps its
 * children in creation order plus a separate tab order. Its Realign lays out aligned children and
 * runs when the container is resized, when a child's geometry changes, and when children are added
 * to a container that places them itself. A null widget pointer makes accessors return defaults
 * and setters do nothing.
 */
#include "platform/vcl/Controls.h"

#include "platform/vcl/QtBridge.h"

#include <QFontInfo>
#include <QPalette>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

// The windows were laid out at 96 pixels per inch; fonts are set in pixels so that text keeps
// its designed size whatever the screen's resolution.
constexpr double kDesignDpi = 96.0;

// Any bit in the high byte marks a system colour, as with clWindowText (0xFF000008); ordinary
// colours such as clRed (0x0000FF) keep it zero.
bool IsSystemColor(TColor color)
{
    return (static_cast<std::uint32_t>(color) & 0xFF000000u) != 0;
}

// Red sits in the lowest byte, so clRed 0x0000FF becomes QColor(255, 0, 0); the high byte is
// dropped, which is why callers test IsSystemColor first.
QColor ToQColor(TColor color)
{
    const auto bgr = static_cast<std::uint32_t>(color);
    return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF),
                  static_cast<int>((bgr >> 16) & 0xFF));
}

// Inverse of ToQColor: QColor(255, 0, 0) packs back to 0x0000FF; alpha is ignored and the result
// is never a system colour.
TColor FromQColor(const QColor& color)
{
    return static_cast<TColor>(static_cast<std::uint32_t>(color.red())
                               | static_cast<std::uint32_t>(color.green()) << 8
                               | static_cast<std::uint32_t>(color.blue()) << 16);
}

// QFontInfo reports the pixel size the font actually resolved to, so this answers in pixels even
// for a font set in points.
int PixelSize(const QWidget& widget)
{
    return QFontInfo(widget.font()).pixelSize();
}

// A widget's font is replaced whole, so the current one is copied, changed and set back; with no
// widget the change is skipped.
template <class Change>
void ChangeFont(QWidget* widget, Change change)
{
    if (widget == nullptr)
        return;
    QFont font = widget->font();
    change(font);
    widget->setFont(font);
}

} // namespace

// ---- TFont --------------------------------------------------------------------------------

std::string TFont::Name() const
{
    const QWidget* widget = control_.Widget();
    return widget ? FromQString(widget->font().family()) : std::string();
}

void TFont::SetName(const std::string& name)
{
    ChangeFont(control_.Widget(), [&](QFont& font) { font.setFamilies({ToQString(name)}); });
}

int TFont::Size() const
{
    const QWidget* widget = control_.Widget();
    // Pixels converted to points at the design resolution: 12 pixels give 12 * 72 / 96 = 9 points,
    // rounded to the nearest integer.
    return widget ? static_cast<int>(std::lround(PixelSize(*widget) * 72.0 / kDesignDpi)) : 0;
}

void TFont::SetSize(int points)
{
    // At 96 per inch, 9 points give 12 pixels and 8 points give 10.67, rounded to 11; zero or
    // negative sizes become 1 pixel.
    const int pixels = std::max(1, static_cast<int>(std::lround(points * kDesignDpi / 72.0)));
    ChangeFont(control_.Widget(), [&](QFont& font) { font.setPixelSize(pixels); });
}

int TFont::Height() const
{
    const QWidget* widget = control_.Widget();
    // A negative pixel height, so 12-pixel text answers -12.
    return widget ? -PixelSize(*widget) : 0;
}

void TFont::SetHeight(int height)
{
    // Both signs set the same pixel size: 12 and -12 give 12 pixels, and 0 gives 1.
    const int pixels = std::max(1, std::abs(height));
    ChangeFont(control_.Widget(), [&](QFont& font) { font.setPixelSize(pixels); });
}

TFontStyles TFont::Style() const
{
    TFontStyles style;
    if (const QWidget* widget = control_.Widget()) {
        const QFont& font = widget->font();
        if (font.bold())
            style.Include(fsBold);
        if (font.italic())
            style.Include(fsItalic);
        if (font.underline())
            style.Include(fsUnderline);
        if (font.strikeOut())
            style.Include(fsStrikeOut);
    }
    return style;
}

void TFont::SetStyle(TFontStyles style)
{
    // All four flags are written, so a style without fsBold clears boldness set earlier.
    ChangeFont(control_.Widget(), [&](QFont& font) {
        font.setBold(style.Contains(fsBold));
        font.setItalic(style.Contains(fsItalic));
        font.setUnderline(style.Contains(fsUnderline));
        font.setStrikeOut(style.Contains(fsStrikeOut));
    });
}

TColor TFont::Color() const
{
    const QWidget* widget = control_.Widget();
    return widget ? FromQColor(widget->palette().color(QPalette::WindowText)) : clWindowText;
}

void TFont::SetColor(TColor color)
{
    QWidget* widget = control_.Widget();
    if (widget == nullptr)
        return;
    QPalette palette = widget->palette();
    // A system colour takes the default palette's text colour. The chosen colour goes to all three
    // text roles, so labels, buttons and editable fields all show it.
    const QColor text = IsSystemColor(color) ? QPalette().color(QPalette::WindowText) : ToQColor(color);
    for (auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        palette.setColor(role, text);
    widget->setPalette(palette);
}

// ---- TControl -----------------------------------------------------------------------------

TControl::TControl(TWinControl* parent, QWidget* widget, TComponent* owner)
    : TComponent(owner != nullptr ? owner : parent), widget_(widget), parent_(parent)
{
    // Should the parent's widget go first after all, every call on this control becomes a no-op
    // instead of a use of freed memory.
    QObject::connect(widget_, &QObject::destroyed, [this] { widget_ = nullptr; });
    // Qt does not show a child created under an already visible widget by itself, so the new
    // widget is shown here when the parent's widget is on screen.
    if (parent_ != nullptr) {
        parent_->AddChild(this);
        if (parent_->Widget() != nullptr && parent_->Widget()->isVisible())
            widget_->show();
    }
}

TControl::~TControl()
{
    // Leaving the parent's lists first keeps its children and tab order from holding a pointer to
    // this control.
    if (parent_ != nullptr)
        parent_->RemoveChild(this);
    // The widget is parented to the parent's widget, but the control is what owns it: the form's
    // members release their widgets before the form's own widget goes.
    if (QWidget* widget = widget_) {
        // The pointer is cleared before deletion, so anything reached while the widget is being
        // destroyed finds no widget.
        widget_ = nullptr;
        delete widget;
    }
}

int TControl::Left() const
{
    return widget_ ? widget_->x() : 0;
}

int TControl::Top() const
{
    return widget_ ? widget_->y() : 0;
}

int TControl::Width() const
{
    return widget_ ? widget_->frameGeometry().width() : 0;
}

int TControl::Height() const
{
    return widget_ ? widget_->frameGeometry().height() : 0;
}

void TControl::SetLeft(int left)
{
    // Each single setter passes the other three current values to SetBounds, so it also triggers
    // GeometryChanged.
    SetBounds(left, Top(), Width(), Height());
}

void TControl::SetTop(int top)
{
    SetBounds(Left(), top, Width(), Height());
}

void TControl::SetWidth(int width)
{
    SetBounds(Left(), Top(), width, Height());
}

void TControl::SetHeight(int height)
{
    SetBounds(Left(), Top(), Width(), height);
}

void TControl::SetBounds(int left, int top, int width, int height)
{
    if (widget_ == nullptr)
        return;
    // Width and height include a window's frame; the widget's own size is its client area.
    const QSize frame = widget_->frameGeometry().size() - widget_->size();
    widget_->move(left, top);
    // With a 400x300 frame around a 392x270 widget, the difference is 8x30, so a requested width
    // of 500 gives a client width of 492; requests smaller than the frame clamp to 0.
    SetClientSize(std::max(0, width - frame.width()), std::max(0, height - frame.height()));
    GeometryChanged();
}

void TControl::SetClientSize(int width, int height)
{
    widget_->resize(width, height);
}

void TControl::SetAlign(TAlign align)
{
    align_ = align;
    GeometryChanged();
}

bool TControl::Visible() const
{
    if (widget_ == nullptr)
        return false;
    QWidget* parent = widget_->parentWidget();
    // Checked against the parent widget, so a control counts as visible while its form is still
    // hidden; a widget with no parent answers its actual visibility.
    return parent ? widget_->isVisibleTo(parent) : widget_->isVisible();
}

void TControl::SetVisible(bool visible)
{
    if (widget_ == nullptr)
        return;
    widget_->setVisible(visible);
    GeometryChanged();
}

bool TControl::Enabled() const
{
    if (widget_ == nullptr)
        return false;
    QWidget* parent = widget_->parentWidget();
    // As with Visible, a disabled parent does not make this control report itself disabled.
    return parent ? widget_->isEnabledTo(parent) : widget_->isEnabled();
}

void TControl::SetEnabled(bool enabled)
{
    if (widget_ != nullptr)
        widget_->setEnabled(enabled);
}

void TControl::SetColor(TColor color)
{
    color_ = color;
    if (widget_ == nullptr)
        return;
    QPalette palette = widget_->palette();
    palette.setColor(QPalette::Window, IsSystemColor(color) ? QPalette().color(QPalette::Window) : ToQColor(color));
    widget_->setPalette(palette);
    // Background filling is on only for a specific colour; with a system colour the widget paints
    // no background of its own and its parent shows through.
    widget_->setAutoFillBackground(!IsSystemColor(color));
}

int TControl::TabOrder() const
{
    if (parent_ == nullptr)
        return -1;
    const auto& order = parent_->tabOrder_;
    return static_cast<int>(std::find(order.begin(), order.end(), this) - order.begin());
}

void TControl::SetTabOrder(int order)
{
    if (parent_ == nullptr)
        return;
    auto& list = parent_->tabOrder_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    // The control is removed before the index is clamped. For [a, b, c], moving c to 0 gives [c,
    // a, b], to 10 clamps to 2 and keeps c last, and a negative value puts it first.
    const auto position = std::clamp(order, 0, static_cast<int>(list.size()));
    list.insert(list.begin() + position, this);
    parent_->ApplyTabOrder();
}

void TControl::BringToFront()
{
    if (widget_ != nullptr)
        widget_->raise();
}

void TControl::GeometryChanged()
{
    // An unaligned child in an ordinary container does not move its siblings, so only an aligned
    // child or a self-placing container triggers a new layout.
    if (parent_ != nullptr && (align_ != alNone || parent_->PlacesChildren()))
        parent_->Realign();
}

// ---- TWinControl --------------------------------------------------------------------------

TWinControl::TWinControl(TWinControl* parent, QWidget* widget, TComponent* owner)
    : TControl(parent, widget, owner)
{
    // Every resize of the container's widget lays its children out again.
    resizeWatcher_ = new EventHook(widget, QEvent::Resize, [this] { Realign(); }); // parented to the widget
}

TWinControl::~TWinControl()
{
    // Children destroyed later must not call RemoveChild on this object, so their parent pointers
    // are cleared.
    for (TControl* child : children_)
        child->parent_ = nullptr;
    // The watcher refers to this object, which is going; the widget itself lives a little
    // longer (the base destructor releases it).
    if (Widget() != nullptr)
        delete resizeWatcher_;
}

void TWinControl::AddChild(TControl* child)
{
    children_.push_back(child);
    tabOrder_.push_back(child);
    // A self-placing container arranges each new child at once; aligned layout waits for the
    // child's own geometry changes.
    if (PlacesChildren())
        Realign();
}

void TWinControl::RemoveChild(TControl* child)
{
    children_.erase(std::remove(children_.begin(), children_.end(), child), children_.end());
    tabOrder_.erase(std::remove(tabOrder_.begin(), tabOrder_.end(), child), tabOrder_.end());
}

void TWinControl::ApplyTabOrder()
{
    // Links each neighbouring pair, so [a, b, c] calls setTabOrder(a, b) and then (b, c); a
    // control without a widget breaks the chain at that point.
    for (std::size_t i = 1; i < tabOrder_.size(); ++i) {
        QWidget* first = tabOrder_[i - 1]->Widget();
        QWidget* second = tabOrder_[i]->Widget();
        if (first != nullptr && second != nullptr)
            QWidget::setTabOrder(first, second);
    }
}

void TWinControl::Realign()
{
    QWidget* widget = Widget();
    if (widget == nullptr)
        return;
    // A self-placing container handles all its children and skips alignment.
    if (PlacesChildren()) {
        PlaceChildren();
        return;
    }
    QRect area = widget->contentsRect();
    auto place = [](TControl* child, const QRect& rect) {
        if (QWidget* w = child->Widget())
            w->setGeometry(rect);
    };
    // Passes run top, bottom, left, right and then client, whatever the creation order across
    // kinds, and each pass shrinks the area. Within a pass creation order holds, and hidden
    // children take no space.
    for (TAlign pass : {alTop, alBottom, alLeft, alRight, alClient}) {
        for (TControl* child : children_) {
            if (child->Align() != pass || !child->Visible())
                continue;
            // A child keeps its own height for top and bottom or its own width for left and right;
            // the other dimension stretches across the remaining area.
            const int h = child->Height();
            const int w = child->Width();
            switch (pass) {
            case alTop:
                // With contents of 400x300 and a top child 30 high, the child gets (0, 0, 400, 30)
                // and the area then starts at y 30.
                place(child, QRect(area.left(), area.top(), area.width(), h));
                area.setTop(area.top() + h);
                break;
            case alBottom:
                // QRect's bottom is its last pixel row, hence the +1: with bottom 299 and a child
                // 20 high, the child lands at y 280 and the area then ends at 279.
                place(child, QRect(area.left(), area.bottom() + 1 - h, area.width(), h));
                area.setBottom(area.bottom() - h);
                break;
            case alLeft:
                place(child, QRect(area.left(), area.top(), w, area.height()));
                area.setLeft(area.left() + w);
                break;
            case alRight:
                place(child, QRect(area.right() + 1 - w, area.top(), w, area.height()));
                area.setRight(area.right() - w);
                break;
            case alClient:
                // Every client child gets the same remaining rectangle, because the area is not
                // reduced.
                place(child, area);
                break;
            case alNone:
                break;
            }
        }
    }
}
