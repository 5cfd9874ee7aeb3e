#pragma once
// Common controls: the list view in report style, the status bar with panels, and the tool bar
// and cool bar as containers.

#include "platform/vcl/Controls.h"

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QTreeWidget;
class QTreeWidgetItem;
class QLabel;
class QTimer;
class TListView;
class TListItem;
class TStatusBar;

// ---- List view ----------------------------------------------------------------------------

class TListColumn {
public:
    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& caption);
    // Width in pixels; -1 or -2 sizes the column to its contents (and caption): it is as wide as
    // its widest text, and the user may still drag it wider or narrower until a wider text
    // comes. Each text is measured once, when it is set, so a row costs the same however many
    // rows there are.
    int Width() const;
    void SetWidth(int width);
    // AutoSize shares the list's free width out among the columns that have it.
    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool autoSize);
    int Index() const { return index_; }

private:
    friend class TListColumns;
    friend class TListItem;
    friend class TListItems;
    friend class TListView;
    TListColumn(TListView& view, int index) : view_(view), index_(index) {}
    void ApplyMode();
    bool SizedToContents() const { return !autoSize_ && width_ < 0; }

    // Sizing to contents, over the rows the tree shows. The cell at row shows text now; its
    // width as the view sizes it, 0 for an empty text (never the widest).
    int MeasuredWidth(int row, const std::string& text);
    void CellChanged(int oldWidth, int newWidth);
    // Counts the cells of rows first to the last shown, then follows the widest.
    void MeasureRows(int first);
    void MeasureAllCells();
    void FollowContents();

    TListView& view_;
    int index_;
    std::string caption_;
    int width_ = 50;
    bool autoSize_ = false;
    // How many non-empty cells there are of each width, so the widest is known at once.
    std::map<int, int> cellWidths_;
    // The width last set to follow the contents: a section of another width was dragged.
    int followedWidth_ = -1;
    // The last text measured; a column of one word ("Infected!") is measured once.
    std::string lastText_;
    int lastWidth_ = -1;
};

class TListColumns {
public:
    TListColumn& Add();
    int Count() const { return static_cast<int>(columns_.size()); }
    // Column i; EStringListError outside 0 .. Count()-1.
    TListColumn& operator[](int index);

private:
    friend class TListView;
    explicit TListColumns(TListView& view) : view_(view) {}
    TListView& view_;
    std::vector<std::unique_ptr<TListColumn>> columns_;
};

// The texts of a row after its caption, one per column from the second on.
class TListSubItems {
public:
    int Add(const std::string& text);
    int Count() const { return static_cast<int>(texts_.size()); }
    // Text i; EStringListError outside 0 .. Count()-1.
    const std::string& operator[](int index) const;
    void Set(int index, const std::string& text);
    void Clear();

private:
    friend class TListItem;
    explicit TListSubItems(TListItem& item) : item_(item) {}
    TListItem& item_;
    std::vector<std::string> texts_;
};

class TListItem {
public:
    TListItem(const TListItem&) = delete;
    TListItem& operator=(const TListItem&) = delete;

    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& caption);
    TListSubItems& SubItems() { return subItems_; }
    const TListSubItems& SubItems() const { return subItems_; }

private:
    friend class TListItems;
    friend class TListSubItems;
    friend class TListColumn;
    TListItem(TListView& view, QTreeWidgetItem* row, int index) : view_(view), row_(row), index_(index) {}
    // The text of column (0 the caption), empty where the row has none.
    const std::string& Text(int column) const;
    void ShowText(int column, const std::string& oldText, const std::string& text);

    TListView& view_;
    QTreeWidgetItem* row_;
    int index_;
    std::string caption_;
    TListSubItems subItems_{*this};
};

class TListItems {
public:
    // A new row at the end; the reference stays valid until Clear(). While the rows fit in
    // the view it is shown at once, otherwise with the other rows added meanwhile, at the
    // latest RowsShownEvery after the previous ones.
    TListItem& Add();
    int Count() const { return static_cast<int>(items_.size()); }
    // Row i; EStringListError outside 0 .. Count()-1.
    TListItem& operator[](int index);
    const TListItem& operator[](int index) const;
    void Clear();

    // Qt's view lays out and repaints all that it shows whenever rows come, which costs more
    // than a scan's check of a file: rows that come faster than this are shown in batches.
    static constexpr std::chrono::milliseconds RowsShownEvery{100};

private:
    friend class TListView;
    friend class TListItem;
    friend class TListColumn;
    // Out of line, where the tree's items are a complete type.
    explicit TListItems(TListView& view);
    ~TListItems();
    QTreeWidgetItem* ShownRow(QTreeWidget& tree);
    QTreeWidgetItem* PendingRow(QTreeWidget& tree);
    void ShowPendingRows();
    bool Shown(int index) const { return index < shownCount_; }

    TListView& view_;
    std::vector<std::unique_ptr<TListItem>> items_;
    // The tree's items of the rows not shown yet, in order; the tree owns the others.
    std::vector<std::unique_ptr<QTreeWidgetItem>> pending_;
    int shownCount_ = 0;
    QTimer* showTimer_ = nullptr; // owned by the tree
    std::chrono::steady_clock::time_point lastShown_{};
};

enum TViewStyle { vsIcon, vsSmallIcon, vsList, vsReport };

// A list of rows with column headers; every view style shows as the report.
class TListView : public TControl {
public:
    explicit TListView(TWinControl& parent);

    TListColumns& Columns() { return columns_; }
    TListItems& Items() { return items_; }
    const TListItems& Items() const { return items_; }
    TViewStyle ViewStyle() const { return viewStyle_; }
    void SetViewStyle(TViewStyle style) { viewStyle_ = style; }
    bool RowSelect() const { return rowSelect_; }
    // Selection of whole rows rather than the caption cell alone.
    void SetRowSelect(bool rowSelect);
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }

private:
    friend class TListColumn;
    friend class TListColumns;
    friend class TListItems;
    friend class TListItem;
    void MeasureAllCells();
    TListColumns columns_{*this};
    TListItems items_{*this};
    TViewStyle viewStyle_ = vsIcon;
    bool rowSelect_ = false;
    bool readOnly_ = false;
};

// ---- Status bar ---------------------------------------------------------------------------

enum TStatusPanelBevel { pbNone, pbLowered, pbRaised };

class TStatusPanel {
public:
    const std::string& Text() const { return text_; }
    void SetText(const std::string& text);
    int Width() const { return width_; }
    void SetWidth(int width);
    TStatusPanelBevel Bevel() const { return bevel_; }
    void SetBevel(TStatusPanelBevel bevel);

private:
    friend class TStatusPanels;
    friend class TStatusBar;
    TStatusPanel(TStatusBar& bar, QLabel* label) : bar_(bar), label_(label) {}

    TStatusBar& bar_;
    QLabel* label_;
    std::string text_;
    int width_ = 50;
    TStatusPanelBevel bevel_ = pbLowered;
};

class TStatusPanels {
public:
    TStatusPanel& Add();
    int Count() const { return static_cast<int>(panels_.size()); }
    // Panel i; EStringListError outside 0 .. Count()-1.
    TStatusPanel& operator[](int index);
    const TStatusPanel& operator[](int index) const;

private:
    friend class TStatusBar;
    explicit TStatusPanels(TStatusBar& bar) : bar_(bar) {}
    TStatusBar& bar_;
    std::vector<std::unique_ptr<TStatusPanel>> panels_;
};

// A bar of panels along the bottom of its parent (aligned alBottom, 19 pixels high). Panels
// stand side by side at their widths; the last one reaches to the bar's right end.
class TStatusBar : public TControl {
public:
    explicit TStatusBar(TWinControl& parent);

    TStatusPanels& Panels() { return panels_; }
    const TStatusPanels& Panels() const { return panels_; }

private:
    friend class TStatusPanel;
    friend class TStatusPanels;
    void LayoutPanels();
    TStatusPanels panels_{*this};
};

// ---- Tool bar and cool bar ----------------------------------------------------------------

// A strip that places its controls side by side from the left, in creation order, at the
// bar's height (aligned alTop by default).
class TToolBar : public TWinControl {
public:
    explicit TToolBar(TWinControl& parent);

    bool Flat() const { return flat_; }
    void SetFlat(bool flat) { flat_ = flat; }
    int Indent() const { return indent_; }
    void SetIndent(int indent);

protected:
    bool PlacesChildren() const override { return true; }
    void PlaceChildren() override;

private:
    bool flat_ = false;
    int indent_ = 0;
};

enum TToolButtonStyle { tbsButton, tbsCheck, tbsDropDown, tbsSeparator, tbsDivider };

// A button of a tool bar; separators are empty gaps 8 pixels wide.
class TToolButton : public TControl {
public:
    explicit TToolButton(TWinControl& parent);

    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& caption);
    TToolButtonStyle Style() const { return style_; }
    void SetStyle(TToolButtonStyle style);
    void Click();

    TNotifyEvent OnClick;

private:
    std::string caption_;
    TToolButtonStyle style_ = tbsButton;
};

// A plain container along the top of its parent (aligned alTop by default).
class TCoolBar : public TWinControl {
public:
    explicit TCoolBar(TWinControl& parent);
};
