/*
 * Builds the standard controls on Qt widgets: each constructor creates its widget as a child of
 * the parent control's widget and connects the widget's user signals so handlers run through
 * RunHandler, while setters store the value and touch the widget only when Widget() is non-null. A
 * list box's view reads lines straight from TListBoxItems' packed blocks through ListBoxModel,
 * which Add and Clear notify around each change. A memo keeps its text as CR LF text in
 * TMemoLines; the widget shows it with LF breaks, typing only sets userEdited_, and each read
 * first takes the typed text back and drops the cached line spans.
 */
#include "platform/vcl/StdCtrls.h"

#include "platform/vcl/Forms.h"
#include "platform/vcl/QtBridge.h"
#include "platform/vcl/SysUtils.h"

#include <QAbstractListModel>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTextCursor>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

QWidget* ParentWidget(TWinControl& parent)
{
    return parent.Widget();
}

[[noreturn]] void IndexError(int index)
{
    // The message carries the index, so index 5 gives "List index out of bounds (5)".
    throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
}

// The edit control separates lines by CR LF; Qt's text by LF.
QString DisplayText(const std::string& text)
{
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a CR directly before an LF is dropped; a lone CR stays in its line, so "a\r\nb\rc"
        // is shown as "a\nb\rc".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        shown += text[i];
    }
    return ToQString(shown);
}

} // namespace

// ---- TButton ------------------------------------------------------------------------------

TButton::TButton(TWinControl& parent) : TControl(&parent, new QPushButton(ParentWidget(parent)))
{
    auto* button = static_cast<QPushButton*>(Widget());
    QObject::connect(button, &QPushButton::clicked, [this] { RunHandler([this] { Click(); }); });
}

void TButton::SetCaption(const std::string& caption)
{
    caption_ = caption;
    // The caption is kept even when there is no widget, so Caption() returns it either way.
    if (auto* button = static_cast<QPushButton*>(Widget()))
        button->setText(ToQString(caption));
}

void TButton::SetDefault(bool isDefault)
{
    default_ = isDefault;
    if (auto* button = static_cast<QPushButton*>(Widget()))
        button->setDefault(isDefault);
}

void TButton::Click()
{
    if (OnClick)
        OnClick(this);
}

// ---- TCheckBox ----------------------------------------------------------------------------

TCheckBox::TCheckBox(TWinControl& parent) : TControl(&parent, new QCheckBox(ParentWidget(parent)))
{
    auto* box = static_cast<QCheckBox*>(Widget());
    // clicked comes from the user only; SetChecked runs OnClick itself.
    QObject::connect(box, &QCheckBox::clicked, [this] {
        RunHandler([this] {
            if (OnClick)
                OnClick(this);
        });
    });
}

void TCheckBox::SetCaption(const std::string& caption)
{
    caption_ = caption;
    if (auto* box = static_cast<QCheckBox*>(Widget()))
        box->setText(ToQString(caption));
}

bool TCheckBox::Checked() const
{
    auto* box = static_cast<QCheckBox*>(Widget());
    return box != nullptr && box->isChecked();
}

void TCheckBox::SetChecked(bool checked)
{
    auto* box = static_cast<QCheckBox*>(Widget());
    // Returning on an unchanged state means OnClick runs only for a real change.
    if (box == nullptr || box->isChecked() == checked)
        return;
    box->setChecked(checked);
    // Called directly, not through RunHandler, so a failure in the handler reaches SetChecked's
    // caller.
    if (OnClick)
        OnClick(this);
}

// ---- TRadioButton -------------------------------------------------------------------------

// Qt's own grouping cannot hold a group with no button checked, so the group rule is
// TRadioButton's and the widget only refuses to be unchecked by a click.
class RadioWidget : public QRadioButton {
public:
    RadioWidget(TRadioButton& owner, QWidget* parent) : QRadioButton(parent), owner_(owner)
    {
        setAutoExclusive(false);
        connect(this, &QRadioButton::clicked, [this] {
            // becameChecked_ is set only by nextCheckState when a click checked the button; a
            // click on an already checked button leaves it false, so no OnClick runs.
            if (!becameChecked_)
                return;
            becameChecked_ = false;
            RunHandler([this] {
                if (owner_.OnClick)
                    owner_.OnClick(&owner_);
            });
        });
    }

protected:
    // Qt calls nextCheckState while handling a click, before clicked is emitted, so the flag it
    // sets is consumed by the clicked handler above.
    void nextCheckState() override
    {
        if (isChecked())
            return;
        setChecked(true);
        // Each sibling is unchecked through SetChecked(false), which runs no OnClick.
        owner_.UncheckSiblings();
        becameChecked_ = true;
    }

private:
    TRadioButton& owner_;
    bool becameChecked_ = false;
};

// RadioWidget only stores the reference here; it uses it once clicks arrive, after construction
// has finished.
TRadioButton::TRadioButton(TWinControl& parent) : TControl(&parent, new RadioWidget(*this, ParentWidget(parent)))
{
}

void TRadioButton::SetCaption(const std::string& caption)
{
    caption_ = caption;
    if (auto* button = static_cast<QRadioButton*>(Widget()))
        button->setText(ToQString(caption));
}

bool TRadioButton::Checked() const
{
    auto* button = static_cast<QRadioButton*>(Widget());
    return button != nullptr && button->isChecked();
}

void TRadioButton::SetChecked(bool checked)
{
    auto* button = static_cast<QRadioButton*>(Widget());
    if (button == nullptr || button->isChecked() == checked)
        return;
    button->setChecked(checked);
    // Unchecking touches no sibling and runs no OnClick, so a group can end up with no checked
    // button.
    if (!checked)
        return;
    // Siblings are unchecked before OnClick, so the handler already sees only this button checked.
    UncheckSiblings();
    if (OnClick)
        OnClick(this);
}

void TRadioButton::UncheckSiblings()
{
    if (Parent() == nullptr)
        return;
    // The group is every direct child of the same parent that is a TRadioButton; dynamic_cast
    // skips all other controls.
    for (TControl* sibling : Parent()->Controls()) {
        auto* radio = dynamic_cast<TRadioButton*>(sibling);
        if (radio != nullptr && radio != this)
            radio->SetChecked(false);
    }
}

// ---- TGroupBox ----------------------------------------------------------------------------

TGroupBox::TGroupBox(TWinControl& parent) : TWinControl(&parent, new QGroupBox(ParentWidget(parent))) {}

void TGroupBox::SetCaption(const std::string& caption)
{
    caption_ = caption;
    if (auto* box = static_cast<QGroupBox*>(Widget()))
        box->setTitle(ToQString(caption));
}

// ---- TLabel -------------------------------------------------------------------------------

TLabel::TLabel(TWinControl& parent) : TControl(&parent, new QLabel(ParentWidget(parent)))
{
    auto* label = static_cast<QLabel*>(Widget());
    // Text starts at the top-left corner; SetAlignment changes only the horizontal part.
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A font set through Font() changes the text's size.
    new EventHook(label, QEvent::FontChange, [this] { FitText(); });
}

void TLabel::SetCaption(const std::string& caption)
{
    caption_ = caption;
    if (auto* label = static_cast<QLabel*>(Widget()))
        label->setText(ToQString(caption));
    // Sizing runs after setText, so the size hint already reflects the new caption.
    FitText();
}

void TLabel::SetAutoSize(bool autoSize)
{
    autoSize_ = autoSize;
    FitText();
}

void TLabel::SetTransparent(bool transparent)
{
    transparent_ = transparent;
    // The label fills its background only when it is opaque and its Color differs from clBtnFace;
    // with clBtnFace it stays unfilled, like a transparent one.
    if (QWidget* widget = Widget())
        widget->setAutoFillBackground(!transparent && Color() != clBtnFace);
}

void TLabel::SetAlignment(TAlignment alignment)
{
    alignment_ = alignment;
    auto* label = static_cast<QLabel*>(Widget());
    if (label == nullptr)
        return;
    // taLeftJustify, and any value other than the two checked below, gives left alignment.
    Qt::Alignment horizontal = Qt::AlignLeft;
    if (alignment == taCenter)
        horizontal = Qt::AlignHCenter;
    else if (alignment == taRightJustify)
        horizontal = Qt::AlignRight;
    label->setAlignment(horizontal | Qt::AlignTop);
}

void TLabel::SetWordWrap(bool wordWrap)
{
    wordWrap_ = wordWrap;
    if (auto* label = static_cast<QLabel*>(Widget()))
        label->setWordWrap(wordWrap);
    FitText();
}

void TLabel::FitText()
{
    auto* label = static_cast<QLabel*>(Widget());
    if (!autoSize_ || label == nullptr)
        return;
    // With word wrap the width stays and only the height is fitted to the wrapped text; without it
    // both width and height take the text's size hint.
    if (wordWrap_)
        label->resize(label->width(), label->heightForWidth(label->width()));
    else
        label->resize(label->sizeHint());
    GeometryChanged();
}

// ---- TListBox -----------------------------------------------------------------------------

// The rows of a list box's view: its lines, read where they are kept, each converted only
// while its row is drawn.
class ListBoxModel final : public QAbstractListModel {
public:
    ListBoxModel(const TListBox& box, QObject* parent) : QAbstractListModel(parent), box_(box) {}

    // The list is flat: only the invisible root has rows, and those are the item count.
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : box_.Items().Count(); }

    QVariant data(const QModelIndex& index, int role) const override
    {
        // Out-of-range rows give an empty value rather than reading past the spans.
        if (!index.isValid() || index.row() >= box_.Items().Count())
            return {};
        if (role == Qt::DisplayRole) {
            const std::string_view line = box_.Items().Line(index.row());
            // Converted from the locale's 8-bit text each time the row is asked for; nothing is
            // cached.
            return QString::fromLocal8Bit(line.data(), static_cast<qsizetype>(line.size()));
        }
        if (role == Qt::SizeHintRole)
            return QSize(0, box_.ItemHeight());
        return {};
    }

    void BeginAppend(int row) { beginInsertRows(QModelIndex(), row, row); }
    void EndAppend() { endInsertRows(); }
    void BeginReset() { beginResetModel(); }
    void EndReset() { endResetModel(); }

private:
    const TListBox& box_;
};

int TListBoxItems::Add(const std::string& text)
{
    // A line's length must fit the 32-bit Span field, and the count stays below INT32_MAX so
    // Count() fits an int.
    if (text.size() > UINT32_MAX || spans_.size() >= static_cast<std::size_t>(INT32_MAX))
        throw EStringListError("List capacity exceeded");
    // With a 65536-byte block holding 65530 bytes, a 10-byte line opens a new 64 KiB block, and a
    // 100000-byte line gets a block of exactly 100000 bytes.
    if (blocks_.empty() || blocks_.back().size - blocks_.back().used < text.size()) {
        // A new block; a line longer than a block gets one of its own size.
        const std::size_t size = std::max(BlockSize, text.size());
        blocks_.push_back(Block{std::make_unique_for_overwrite<char[]>(size), 0, size});
    }
    Block& block = blocks_.back();
    std::memcpy(block.text.get() + block.used, text.data(), text.size());
    // Offsets fit 32 bits because used never exceeds a block's size, and the block index fits
    // because each Add opens at most one block.
    const Span span{static_cast<std::uint32_t>(blocks_.size() - 1), static_cast<std::uint32_t>(block.used),
                    static_cast<std::uint32_t>(text.size())};
    block.used += text.size();
    // The model is the widget's child, so it is used only while the widget exists.
    ListBoxModel* model = box_.Widget() != nullptr ? box_.model_ : nullptr;
    const int row = Count();
    // The row number is the count before the push; the view is told of the row before and after
    // spans_ grows, as Qt's insert protocol requires.
    if (model != nullptr)
        model->BeginAppend(row);
    spans_.push_back(span);
    if (model != nullptr)
        model->EndAppend();
    return row;
}

void TListBoxItems::Clear()
{
    // The reset brackets the clearing so the view drops every row before the blocks its lines
    // point into are freed.
    ListBoxModel* model = box_.Widget() != nullptr ? box_.model_ : nullptr;
    if (model != nullptr)
        model->BeginReset();
    spans_.clear();
    blocks_.clear();
    if (model != nullptr)
        model->EndReset();
}

std::string_view TListBoxItems::Line(int index) const
{
    // No bounds check here; callers must keep index within 0 .. Count()-1.
    const Span& span = spans_[static_cast<std::size_t>(index)];
    return std::string_view(blocks_[span.block].text.get() + span.offset, span.length);
}

std::string TListBoxItems::operator[](int index) const
{
    if (index < 0 || index >= Count())
        IndexError(index);
    return std::string(Line(index));
}

TListBox::TListBox(TWinControl& parent) : TControl(&parent, new QListView(ParentWidget(parent)))
{
    auto* view = static_cast<QListView*>(Widget());
    view->setUniformItemSizes(true);
    // The model is a child of the view and is destroyed with it.
    model_ = new ListBoxModel(*this, view);
    view->setModel(model_);
}

TListBox::~TListBox()
{
    // The view goes with the control; it must not ask for rows whose lines are gone.
    if (auto* view = static_cast<QListView*>(Widget()))
        view->setModel(nullptr);
}

void TListBox::SetItemHeight(int height)
{
    itemHeight_ = height;
    if (Widget() != nullptr) {
        // An empty reset makes the view ask again for row sizes, which now carry the new height.
        model_->BeginReset();
        model_->EndReset();
    }
}

int TListBox::ItemIndex() const
{
    auto* view = static_cast<QListView*>(Widget());
    // -1 when there is no widget or no current row.
    return view && view->currentIndex().isValid() ? view->currentIndex().row() : -1;
}

// ---- TMemo --------------------------------------------------------------------------------

void TMemoLines::Clear()
{
    SetText(std::string());
}

void TMemoLines::Add(const std::string& text)
{
    Text(); // takes in what the user typed
    // The line ends at its first NUL byte.
    const std::string line = text.substr(0, text.find('\0'));
    // After the last line: a text that ends with its line break (or is empty) takes the new
    // line and a break after it; one whose last line is unterminated gets the break first.
    const bool endsWithBreak = Count() < static_cast<int>(Spans().size());
    const std::string added = endsWithBreak ? line + "\r\n" : "\r\n" + line;
    text_ += added;
    spansValid_ = false;
    if (auto* edit = static_cast<QPlainTextEdit*>(memo_.Widget())) {
        // showing_ keeps the textChanged from this insert from counting as a user edit.
        memo_.showing_ = true;
        // Only the added part is inserted at the end, instead of the whole text being shown again.
        QTextCursor cursor(edit->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(DisplayText(added));
        memo_.showing_ = false;
    }
}

int TMemoLines::Count() const
{
    const auto& spans = Spans();
    // Spans always holds at least one span, so back() is valid; "a\r\n" has spans "a" and "",
    // giving a count of 1.
    const bool lastEmpty = spans.back().length == 0;
    return static_cast<int>(spans.size()) - (lastEmpty ? 1 : 0);
}

std::string TMemoLines::operator[](int index) const
{
    if (index < 0 || index >= Count())
        IndexError(index);
    const Span& span = Spans()[static_cast<std::size_t>(index)];
    // Longer lines are cut to kLineBufferSize bytes.
    return text_.substr(span.start, std::min(span.length, kLineBufferSize));
}

std::size_t TMemoLines::GetLine(int index, char* buffer) const
{
    const std::string line = (*this)[index];
    // The caller's buffer must hold kLineBufferSize bytes, the most operator[] returns.
    std::memcpy(buffer, line.data(), line.size());
    return line.size();
}

const std::string& TMemoLines::Text() const
{
    if (memo_.userEdited_)
        memo_.TakeUserText();
    return text_;
}

void TMemoLines::SetText(const std::string& text)
{
    // Clearing userEdited_ makes the text set here replace whatever was typed, rather than being
    // read back over it.
    text_ = text.substr(0, text.find('\0'));
    memo_.userEdited_ = false;
    spansValid_ = false;
    memo_.ShowText();
}

const std::vector<TMemoLines::Span>& TMemoLines::Spans() const
{
    // Taking the typed text marks the spans stale, so they are rebuilt below.
    if (memo_.userEdited_)
        memo_.TakeUserText();
    if (!spansValid_) {
        spans_.clear();
        std::size_t start = 0;
        // The text splits at each CR LF into start and length pairs: "a\r\nb" gives {0,1} and
        // {3,1}, and "" gives the single span {0,0}.
        for (;;) {
            const auto end = text_.find("\r\n", start);
            if (end == std::string::npos) {
                spans_.push_back({start, text_.size() - start});
                break;
            }
            spans_.push_back({start, end - start});
            start = end + 2;
        }
        spansValid_ = true;
    }
    return spans_;
}

TMemo::TMemo(TWinControl& parent) : TControl(&parent, new QPlainTextEdit(ParentWidget(parent)))
{
    auto* edit = static_cast<QPlainTextEdit*>(Widget());
    // Changes made while showing_ is set come from the code itself and are not marked as user
    // edits.
    QObject::connect(edit, &QPlainTextEdit::textChanged, [this] {
        if (!showing_)
            userEdited_ = true;
    });
    // Sets the initial scroll bar policies and, through ApplyWrap, the wrap mode.
    SetScrollBars(ssNone);
}

void TMemo::ShowText()
{
    auto* edit = static_cast<QPlainTextEdit*>(Widget());
    if (edit == nullptr)
        return;
    showing_ = true;
    edit->setPlainText(DisplayText(lines_.text_));
    showing_ = false;
}

void TMemo::TakeUserText()
{
    // The flag is cleared even without a widget, so a later read does not try again.
    userEdited_ = false;
    auto* edit = static_cast<QPlainTextEdit*>(Widget());
    if (edit == nullptr)
        return;
    std::string text;
    // Qt's plain text breaks lines with LF; each becomes CR LF, so "a\nb" is stored as "a\r\nb".
    for (char c : FromQString(edit->toPlainText())) {
        if (c == '\n')
            text += '\r';
        text += c;
    }
    lines_.text_ = std::move(text);
    lines_.spansValid_ = false;
}

void TMemo::SetScrollBars(TScrollStyle scrollBars)
{
    scrollBars_ = scrollBars;
    auto* edit = static_cast<QPlainTextEdit*>(Widget());
    if (edit == nullptr)
        return;
    const bool horizontal = scrollBars == ssHorizontal || scrollBars == ssBoth;
    const bool vertical = scrollBars == ssVertical || scrollBars == ssBoth;
    // Bars are always on or always off, never shown only as needed.
    edit->setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    edit->setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    // Wrapping depends on the horizontal bar, so it is applied again after every change of bars.
    ApplyWrap();
}

void TMemo::SetWordWrap(bool wordWrap)
{
    wordWrap_ = wordWrap;
    ApplyWrap();
}

void TMemo::ApplyWrap()
{
    auto* edit = static_cast<QPlainTextEdit*>(Widget());
    if (edit == nullptr)
        return;
    const bool horizontal = scrollBars_ == ssHorizontal || scrollBars_ == ssBoth;
    // Lines wrap at the widget's width only with WordWrap on and no horizontal bar; otherwise they
    // do not wrap.
    edit->setLineWrapMode(wordWrap_ && !horizontal ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}

bool TMemo::ReadOnly() const
{
    auto* edit = static_cast<QPlainTextEdit*>(Widget());
    // Without a widget the memo reports false.
    return edit != nullptr && edit->isReadOnly();
}

void TMemo::SetReadOnly(bool readOnly)
{
    if (auto* edit = static_cast<QPlainTextEdit*>(Widget()))
        edit->setReadOnly(readOnly);
}
