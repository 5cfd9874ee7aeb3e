/*
 * Builds the common controls on Qt widgets: the list view on a tree widget, and the status bar and
 * tool bars on frames. Texts of a list view reach the tree through TListItem::ShowText. A column
 * sized to its contents keeps a count of cells per width, so each changed cell updates the widest
 * at once, and the header section is refitted only when that widest changes. Rows added while the
 * view scrolls wait in pending_ until a single-shot timer hands them to the tree together, and
 * they are measured from the first new row. The status bar lays out its panels again after each
 * resize or width change.
 */
#include "platform/vcl/ComCtrls.h"

#include "platform/vcl/Forms.h"
#include "platform/vcl/QtBridge.h"
#include "platform/vcl/SysUtils.h"

#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <utility>

namespace {

// Every out-of-range index of the collections here ends in this exception, with the index in its
// message.
[[noreturn]] void IndexError(int index)
{
    throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
}

template <class Items>
auto& At(Items& items, int index)
{
    // One check covers both negative and too-large indices; the items are unique_ptrs, so the
    // element is dereferenced.
    if (index < 0 || index >= static_cast<int>(items.size()))
        IndexError(index);
    return *items[static_cast<std::size_t>(index)];
}

QTreeWidget* TreeOf(const TListView& view)
{
    // The list view's constructor always makes its widget a QTreeWidget, so the cast holds; a null
    // widget stays null.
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
    // With a tree, the header's real section size is returned, which includes stretching and the
    // user's drags; width_ is only the value asked for.
    return tree ? tree->header()->sectionSize(index_) : width_;
}

void TListColumn::SetWidth(int width)
{
    width_ = width;
    if (width < 0)
        followedWidth_ = -1; // asked for: what the user dragged gives way
    ApplyMode();
}

void TListColumn::SetAutoSize(bool autoSize)
{
    autoSize_ = autoSize;
    ApplyMode();
}

// AutoSize wins over any width, then a negative width sizes to contents, and otherwise the fixed
// width is set. This runs again after a caption change because the caption's width is part of the
// contents.
void TListColumn::ApplyMode()
{
    QTreeWidget* tree = TreeOf(view_);
    if (tree == nullptr)
        return;
    QHeaderView* header = tree->header();
    if (autoSize_) {
        header->setSectionResizeMode(index_, QHeaderView::Stretch);
    } else if (width_ < 0) {
        // Not the header's own sizing to contents: it measures every row (up to a thousand)
        // at each change, and it forbids dragging.
        header->setSectionResizeMode(index_, QHeaderView::Interactive);
        MeasureAllCells();
    } else {
        header->setSectionResizeMode(index_, QHeaderView::Interactive);
        header->resizeSection(index_, width_);
    }
}

int TListColumn::MeasuredWidth(int row, const std::string& text)
{
    QTreeWidget* tree = TreeOf(view_);
    if (text.empty() || tree == nullptr)
        return 0;
    // A repeat of the last text reuses its width. lastWidth_ below 0, as MeasureAllCells sets it,
    // forces a fresh measure.
    if (text != lastText_ || lastWidth_ < 0) {
        // The view's own measure of the cell (its delegate and style, the font), as the
        // header's sizing to contents takes it; the cells hold nothing but their text, so the
        // width of a text is the same in every row.
        lastWidth_ = tree->sizeHintForIndex(tree->model()->index(row, index_)).width();
        lastText_ = text;
    }
    return lastWidth_;
}

// Moves one cell from its old width's count to its new one. Counts {80:1, 120:1} with a cell going
// from 120 to 90 become {80:1, 90:1}; the widest drops from 120 to 90, so the section is refitted.
// A cell going from 80 to 90 leaves the widest at 120 and resizes nothing.
void TListColumn::CellChanged(int oldWidth, int newWidth)
{
    if (oldWidth == newWidth)
        return;
    const int widest = cellWidths_.empty() ? 0 : cellWidths_.rbegin()->first;
    if (oldWidth > 0) {
        const auto cell = cellWidths_.find(oldWidth);
        if (cell != cellWidths_.end() && --cell->second == 0)
            cellWidths_.erase(cell);
    }
    if (newWidth > 0)
        ++cellWidths_[newWidth];
    if ((cellWidths_.empty() ? 0 : cellWidths_.rbegin()->first) != widest)
        FollowContents();
}

void TListColumn::MeasureRows(int first)
{
    const TListItems& items = view_.Items();
    const int widest = cellWidths_.empty() ? 0 : cellWidths_.rbegin()->first;
    // Only rows below shownCount_ are counted; pending rows are counted by ShowPendingRows when
    // they are shown.
    for (int row = first; row < items.shownCount_; ++row)
        if (const int width = MeasuredWidth(row, items[row].Text(index_)); width > 0)
            ++cellWidths_[width];
    // A measure from row 0 always refits, since the counts were just rebuilt from nothing.
    if (first == 0 || (cellWidths_.empty() ? 0 : cellWidths_.rbegin()->first) != widest)
        FollowContents();
}

void TListColumn::MeasureAllCells()
{
    // Dropping the cached width as well makes a font or style change measure even a repeated text
    // again.
    cellWidths_.clear();
    lastWidth_ = -1;
    MeasureRows(0);
}

// The section becomes as wide as the caption and the widest cell, as the header's sizing to
// contents makes it, unless the user has dragged it wider than that.
void TListColumn::FollowContents()
{
    QTreeWidget* tree = TreeOf(view_);
    if (tree == nullptr || !SizedToContents())
        return;
    QHeaderView* header = tree->header();
    const int widest = cellWidths_.empty() ? 0 : cellWidths_.rbegin()->first;
    // Example: widest cell 140 and caption hint 60 give 140, kept within the header's minimum and
    // maximum section sizes.
    const int width =
        std::clamp(std::max(widest, header->sectionSizeHint(index_)), header->minimumSectionSize(),
                   header->maximumSectionSize());
    const int shown = header->sectionSize(index_);
    // The section is resized when nothing was followed yet, when it still shows the last fitted
    // width (not dragged since), or when it is narrower than the contents. A section dragged wider
    // stays. followedWidth_ is updated either way, so later drags are judged against the newest
    // fit.
    if (followedWidth_ < 0 || shown == followedWidth_ || shown < width)
        header->resizeSection(index_, width);
    followedWidth_ = width;
}

TListColumn& TListColumns::Add()
{
    const int index = Count();
    // TListColumn's constructor is private, which rules out make_unique.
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
    // Column 0 is the caption, so the new text goes in column Count(); the cell was empty before,
    // hence the empty old text.
    item_.ShowText(Count(), std::string(), text);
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
    // The old text is kept so that its width can be taken out of the column's counts.
    std::string old = std::exchange(texts_[static_cast<std::size_t>(index)], text);
    item_.ShowText(index + 1, old, text);
}

void TListSubItems::Clear()
{
    // Each old text is passed on as the cell is emptied, so that its width leaves the column's
    // counts.
    std::vector<std::string> old = std::move(texts_);
    texts_.clear();
    for (std::size_t i = 0; i < old.size(); ++i)
        item_.ShowText(static_cast<int>(i) + 1, old[i], std::string());
}

void TListItem::SetCaption(const std::string& caption)
{
    std::string old = std::exchange(caption_, caption);
    ShowText(0, old, caption);
}

const std::string& TListItem::Text(int column) const
{
    static const std::string none;
    if (column == 0)
        return caption_;
    // Column n above 0 is sub-item n-1; a row with fewer sub-items than columns gives the shared
    // empty string.
    return column <= subItems_.Count() ? subItems_[column - 1] : none;
}

void TListItem::ShowText(int column, const std::string& oldText, const std::string& text)
{
    if (row_ == nullptr || TreeOf(view_) == nullptr)
        return;
    // A row not shown yet is measured when it is shown; the old text of a shown one while the
    // cell still shows it.
    TListColumn* sized = nullptr;
    // The old width is measured before setText, while the cell still shows the old text, and the
    // new width after it.
    if (view_.Items().Shown(index_) && column < view_.Columns().Count() &&
        view_.Columns()[column].SizedToContents())
        sized = &view_.Columns()[column];
    const int oldWidth = sized ? sized->MeasuredWidth(index_, oldText) : 0;
    row_->setText(column, ToQString(text));
    if (sized)
        sized->CellChanged(oldWidth, sized->MeasuredWidth(index_, text));
}

TListItem& TListItems::Add()
{
    QTreeWidgetItem* row = nullptr;
    if (QTreeWidget* tree = TreeOf(view_))
        row = pending_.empty() && tree->verticalScrollBar()->maximum() == 0 ? ShownRow(*tree) : PendingRow(*tree);
    // Count() before the push is the new row's index.
    items_.push_back(std::unique_ptr<TListItem>(new TListItem(view_, row, Count())));
    return *items_.back();
}

// While the rows fit in the view, a new one is seen at once; below them it would not be.
QTreeWidgetItem* TListItems::ShownRow(QTreeWidget& tree)
{
    // The item is not in items_ yet, so the new shown count is Count() + 1.
    shownCount_ = Count() + 1;
    lastShown_ = std::chrono::steady_clock::now();
    return new QTreeWidgetItem(&tree); // owned by the tree
}

QTreeWidgetItem* TListItems::PendingRow(QTreeWidget& tree)
{
    if (showTimer_ == nullptr) {
        // The timer is a child of the tree and its connection uses the tree as context, so it goes
        // away with the tree.
        showTimer_ = new QTimer(&tree);
        showTimer_->setSingleShot(true);
        QObject::connect(showTimer_, &QTimer::timeout, &tree, [this] { ShowPendingRows(); });
    }
    // A row after a quiet spell is shown at the next turn of the event loop.
    if (!showTimer_->isActive()) {
        using std::chrono::milliseconds;
        const auto since = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - lastShown_);
        // Rows last shown 30 ms ago wait 70 ms; rows last shown 250 ms ago wait 0 ms, which is the
        // next turn of the event loop.
        showTimer_->start(std::max(milliseconds(0), RowsShownEvery - since));
    }
    pending_.push_back(std::make_unique<QTreeWidgetItem>());
    return pending_.back().get();
}

TListItems::TListItems(TListView& view) : view_(view) {}

TListItems::~TListItems() = default;

void TListItems::ShowPendingRows()
{
    QTreeWidget* tree = TreeOf(view_);
    if (tree == nullptr || pending_.empty())
        return;
    QList<QTreeWidgetItem*> rows;
    rows.reserve(static_cast<qsizetype>(pending_.size()));
    for (std::unique_ptr<QTreeWidgetItem>& row : pending_)
        rows.append(row.release()); // owned by the tree from here on
    pending_.clear();
    // The tree takes the whole batch in one call rather than one row at a time.
    tree->addTopLevelItems(rows);
    // The old shown count marks the first new row, so only the new rows are measured.
    const int first = shownCount_;
    shownCount_ = Count();
    lastShown_ = std::chrono::steady_clock::now();
    for (int column = 0; column < view_.Columns().Count(); ++column)
        if (view_.Columns()[column].SizedToContents())
            view_.Columns()[column].MeasureRows(first);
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
    // The tree deletes the items it owns and clearing pending_ deletes the rest. A running timer
    // then finds nothing pending. Measuring with no rows reduces each sized column to its caption.
    if (QTreeWidget* tree = TreeOf(view_))
        tree->clear();
    pending_.clear();
    shownCount_ = 0;
    items_.clear();
    view_.MeasureAllCells();
}

TListView::TListView(TWinControl& parent) : TControl(&parent, new QTreeWidget(parent.Widget()))
{
    QTreeWidget* tree = TreeOf(*this);
    tree->setRootIsDecorated(false);
    tree->setUniformRowHeights(true);
    tree->setItemsExpandable(false);
    tree->setColumnCount(0);
    // Without stretching of the last section, free width goes only to AutoSize columns.
    tree->header()->setStretchLastSection(false);
    // Selecting cells alone matches RowSelect's default of false.
    tree->setSelectionBehavior(QAbstractItemView::SelectItems);
    // Another font or style gives every text another width.
    for (const QEvent::Type change : {QEvent::FontChange, QEvent::StyleChange})
        new EventHook(tree, change, [this] { MeasureAllCells(); });
}

void TListView::MeasureAllCells()
{
    for (int column = 0; column < columns_.Count(); ++column)
        if (columns_[column].SizedToContents())
            columns_[column].MeasureAllCells();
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
    // A bar without a widget gives its panels no label, so only the text is stored.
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
    // Gives the new label the frame of the default bevel.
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
    // The height is set before the alignment to the bottom.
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
        // A bar 300 wide with panels of 50 and 80 places the first at 0 to 50 and the last from 50
        // with max(80, 250) = 250. A last panel wider than the room left keeps its width and runs
        // past the end.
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
        // Hidden or widgetless children take no room; each of the others keeps its own width at
        // the bar's height, starting at Indent.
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
    // A press goes through RunHandler into Click, so its style checks apply to real clicks too.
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
    // Separators and dividers become disabled, empty 8-pixel gaps, and only tbsCheck makes the
    // button toggle. The geometry change is reported after the resize.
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
    // Separators and dividers never fire OnClick, even when Click is called directly.
    if (style_ != tbsSeparator && style_ != tbsDivider && OnClick)
        OnClick(this);
}

TCoolBar::TCoolBar(TWinControl& parent) : TWinControl(&parent, new QFrame(parent.Widget()))
{
    static_cast<QFrame*>(Widget())->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    SetHeight(33);
    SetAlign(alTop);
}
