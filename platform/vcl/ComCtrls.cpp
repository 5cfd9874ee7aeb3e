#include "platform/vcl/ComCtrls.h"

#include "platform/vcl/Forms.h"
#include "platform/vcl/QtBridge.h"
#include "platform/vcl/SysUtils.h"

#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QToolButton>
#include <QTreeWidget>

namespace {

[[noreturn]] void IndexError(int index)
{
    throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
}

template <class Items>
auto& At(Items& items, int index)
{
    if (index < 0 || index >= static_cast<int>(items.size()))
        IndexError(index);
    return *items[static_cast<std::size_t>(index)];
}

QTreeWidget* TreeOf(const TListView& view)
{
    return static_cast<QTreeWidget*>(view.Widget());
}

} // namespace

// ---- List view ----------------------------------------------------------------------------

void TListColumn::SetCaption(const std::string& caption)
{
    caption_ = caption;
    if (QTreeWidget* tree = TreeOf(view_))
        tree->headerItem()->setText(index_, ToQString(caption));
    ApplyMode();
}

int TListColumn::Width() const
{
    QTreeWidget* tree = TreeOf(view_);
    return tree ? tree->header()->sectionSize(index_) : width_;
}

void TListColumn::SetWidth(int width)
{
    width_ = width;
    ApplyMode();
}

void TListColumn::SetAutoSize(bool autoSize)
{
    autoSize_ = autoSize;
    ApplyMode();
}

void TListColumn::ApplyMode()
{
    QTreeWidget* tree = TreeOf(view_);
    if (tree == nullptr)
        return;
    QHeaderView* header = tree->header();
    if (autoSize_) {
        header->setSectionResizeMode(index_, QHeaderView::Stretch);
    } else if (width_ < 0) {
        header->setSectionResizeMode(index_, QHeaderView::ResizeToContents);
    } else {
        header->setSectionResizeMode(index_, QHeaderView::Interactive);
        header->resizeSection(index_, width_);
    }
}

TListColumn& TListColumns::Add()
{
    const int index = Count();
    columns_.push_back(std::unique_ptr<TListColumn>(new TListColumn(view_, index)));
    if (QTreeWidget* tree = TreeOf(view_))
        tree->setColumnCount(index + 1);
    columns_.back()->ApplyMode();
    return *columns_.back();
}

TListColumn& TListColumns::operator[](int index)
{
    return At(columns_, index);
}

int TListSubItems::Add(const std::string& text)
{
    texts_.push_back(text);
    item_.ShowText(Count(), text);
    return Count() - 1;
}

const std::string& TListSubItems::operator[](int index) const
{
    if (index < 0 || index >= Count())
        IndexError(index);
    return texts_[static_cast<std::size_t>(index)];
}

void TListSubItems::Set(int index, const std::string& text)
{
    if (index < 0 || index >= Count())
        IndexError(index);
    texts_[static_cast<std::size_t>(index)] = text;
    item_.ShowText(index + 1, text);
}

void TListSubItems::Clear()
{
    for (int column = 1; column <= Count(); ++column)
        item_.ShowText(column, std::string());
    texts_.clear();
}

void TListItem::SetCaption(const std::string& caption)
{
    caption_ = caption;
    ShowText(0, caption);
}

void TListItem::ShowText(int column, const std::string& text)
{
    if (row_ != nullptr)
        row_->setText(column, ToQString(text));
}

TListItem& TListItems::Add()
{
    QTreeWidget* tree = TreeOf(view_);
    auto* row = tree ? new QTreeWidgetItem(tree) : nullptr; // owned by the tree
    items_.push_back(std::unique_ptr<TListItem>(new TListItem(row)));
    return *items_.back();
}

TListItem& TListItems::operator[](int index)
{
    return At(items_, index);
}

const TListItem& TListItems::operator[](int index) const
{
    return At(items_, index);
}

void TListItems::Clear()
{
    if (QTreeWidget* tree = TreeOf(view_))
        tree->clear();
    items_.clear();
}

TListView::TListView(TWinControl& parent) : TControl(&parent, new QTreeWidget(parent.Widget()))
{
    QTreeWidget* tree = TreeOf(*this);
    tree->setRootIsDecorated(false);
    tree->setUniformRowHeights(true);
    tree->setItemsExpandable(false);
    tree->setColumnCount(0);
    tree->header()->setStretchLastSection(false);
    tree->setSelectionBehavior(QAbstractItemView::SelectItems);
}

void TListView::SetRowSelect(bool rowSelect)
{
    rowSelect_ = rowSelect;
    if (QTreeWidget* tree = TreeOf(*this))
        tree->setSelectionBehavior(rowSelect ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
}

// ---- Status bar ---------------------------------------------------------------------------

void TStatusPanel::SetText(const std::string& text)
{
    text_ = text;
    if (label_ != nullptr)
        label_->setText(ToQString(text));
}

void TStatusPanel::SetWidth(int width)
{
    width_ = width;
    bar_.LayoutPanels();
}

void TStatusPanel::SetBevel(TStatusPanelBevel bevel)
{
    bevel_ = bevel;
    if (label_ == nullptr)
        return;
    switch (bevel) {
    case pbNone:
        label_->setFrameStyle(QFrame::NoFrame);
        break;
    case pbLowered:
        label_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        break;
    case pbRaised:
        label_->setFrameStyle(QFrame::Panel | QFrame::Raised);
        break;
    }
}

TStatusPanel& TStatusPanels::Add()
{
    auto* label = bar_.Widget() ? new QLabel(bar_.Widget()) : nullptr; // owned by the bar's widget
    panels_.push_back(std::unique_ptr<TStatusPanel>(new TStatusPanel(bar_, label)));
    TStatusPanel& panel = *panels_.back();
    panel.SetBevel(panel.Bevel());
    if (label != nullptr) {
        label->setIndent(2);
        label->show();
    }
    bar_.LayoutPanels();
    return panel;
}

TStatusPanel& TStatusPanels::operator[](int index)
{
    return At(panels_, index);
}

const TStatusPanel& TStatusPanels::operator[](int index) const
{
    return At(panels_, index);
}

TStatusBar::TStatusBar(TWinControl& parent) : TControl(&parent, new QFrame(parent.Widget()))
{
    new EventHook(Widget(), QEvent::Resize, [this] { LayoutPanels(); });
    SetHeight(19);
    SetAlign(alBottom);
}

void TStatusBar::LayoutPanels()
{
    QWidget* bar = Widget();
    if (bar == nullptr)
        return;
    int left = 0;
    const int count = panels_.Count();
    for (int i = 0; i < count; ++i) {
        TStatusPanel& panel = panels_[i];
        const bool last = i + 1 == count;
        const int width = last ? std::max(panel.Width(), bar->width() - left) : panel.Width();
        if (panel.label_ != nullptr)
            panel.label_->setGeometry(left, 0, width, bar->height());
        left += width;
    }
}

// ---- Tool bar and cool bar ----------------------------------------------------------------

TToolBar::TToolBar(TWinControl& parent) : TWinControl(&parent, new QFrame(parent.Widget()))
{
    SetHeight(29);
    SetAlign(alTop);
}

void TToolBar::SetIndent(int indent)
{
    indent_ = indent;
    Realign();
}

void TToolBar::PlaceChildren()
{
    QWidget* bar = Widget();
    int left = indent_;
    for (TControl* child : Controls()) {
        QWidget* widget = child->Widget();
        if (widget == nullptr || !child->Visible())
            continue;
        widget->setGeometry(left, 0, widget->width(), bar->height());
        left += widget->width();
    }
}

TToolButton::TToolButton(TWinControl& parent) : TControl(&parent, new QToolButton(parent.Widget()))
{
    auto* button = static_cast<QToolButton*>(Widget());
    button->setAutoRaise(true);
    button->resize(23, 22);
    QObject::connect(button, &QToolButton::clicked, [this] { RunHandler([this] { Click(); }); });
}

void TToolButton::SetCaption(const std::string& caption)
{
    caption_ = caption;
    if (auto* button = static_cast<QToolButton*>(Widget()))
        button->setText(ToQString(caption));
}

void TToolButton::SetStyle(TToolButtonStyle style)
{
    style_ = style;
    auto* button = static_cast<QToolButton*>(Widget());
    if (button == nullptr)
        return;
    const bool gap = style == tbsSeparator || style == tbsDivider;
    button->setEnabled(!gap);
    button->setCheckable(style == tbsCheck);
    if (gap) {
        button->setText(QString());
        button->resize(8, button->height());
    }
    GeometryChanged();
}

void TToolButton::Click()
{
    if (style_ != tbsSeparator && style_ != tbsDivider && OnClick)
        OnClick(this);
}

TCoolBar::TCoolBar(TWinControl& parent) : TWinControl(&parent, new QFrame(parent.Widget()))
{
    static_cast<QFrame*>(Widget())->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    SetHeight(33);
    SetAlign(alTop);
}
