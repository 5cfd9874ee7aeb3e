#include "platform/vcl/StdCtrls.h"

#include "platform/vcl/Forms.h"
#include "platform/vcl/QtBridge.h"
#include "platform/vcl/SysUtils.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTextCursor>

#include <algorithm>
#include <cstring>

namespace {

QWidget* ParentWidget(TWinControl& parent)
{
    return parent.Widget();
}

[[noreturn]] void IndexError(int index)
{
    throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
}

// The edit control separates lines by CR LF; Qt's text by LF.
QString DisplayText(const std::string& text)
{
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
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
    if (box == nullptr || box->isChecked() == checked)
        return;
    box->setChecked(checked);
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
    void nextCheckState() override
    {
        if (isChecked())
            return;
        setChecked(true);
        owner_.UncheckSiblings();
        becameChecked_ = true;
    }

private:
    TRadioButton& owner_;
    bool becameChecked_ = false;
};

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
    if (!checked)
        return;
    UncheckSiblings();
    if (OnClick)
        OnClick(this);
}

void TRadioButton::UncheckSiblings()
{
    if (Parent() == nullptr)
        return;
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
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A font set through Font() changes the text's size.
    new EventHook(label, QEvent::FontChange, [this] { FitText(); });
}

void TLabel::SetCaption(const std::string& caption)
{
    caption_ = caption;
    if (auto* label = static_cast<QLabel*>(Widget()))
        label->setText(ToQString(caption));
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
    if (QWidget* widget = Widget())
        widget->setAutoFillBackground(!transparent && Color() != clBtnFace);
}

void TLabel::SetAlignment(TAlignment alignment)
{
    alignment_ = alignment;
    auto* label = static_cast<QLabel*>(Widget());
    if (label == nullptr)
        return;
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
    if (wordWrap_)
        label->resize(label->width(), label->heightForWidth(label->width()));
    else
        label->resize(label->sizeHint());
    GeometryChanged();
}

// ---- TListBox -----------------------------------------------------------------------------

int TListBoxItems::Add(const std::string& text)
{
    lines_.push_back(text);
    if (auto* list = static_cast<QListWidget*>(box_.Widget())) {
        auto* item = new QListWidgetItem(ToQString(text), list); // owned by the list
        item->setSizeHint(QSize(0, box_.ItemHeight()));
    }
    return Count() - 1;
}

void TListBoxItems::Clear()
{
    lines_.clear();
    if (auto* list = static_cast<QListWidget*>(box_.Widget()))
        list->clear();
}

const std::string& TListBoxItems::operator[](int index) const
{
    if (index < 0 || index >= Count())
        IndexError(index);
    return lines_[static_cast<std::size_t>(index)];
}

TListBox::TListBox(TWinControl& parent) : TControl(&parent, new QListWidget(ParentWidget(parent)))
{
    static_cast<QListWidget*>(Widget())->setUniformItemSizes(true);
}

void TListBox::SetItemHeight(int height)
{
    itemHeight_ = height;
    if (auto* list = static_cast<QListWidget*>(Widget()))
        for (int i = 0; i < list->count(); ++i)
            list->item(i)->setSizeHint(QSize(0, height));
}

int TListBox::ItemIndex() const
{
    auto* list = static_cast<QListWidget*>(Widget());
    return list ? list->currentRow() : -1;
}

// ---- TMemo --------------------------------------------------------------------------------

void TMemoLines::Clear()
{
    SetText(std::string());
}

void TMemoLines::Add(const std::string& text)
{
    Text(); // takes in what the user typed
    const std::string line = text.substr(0, text.find('\0'));
    // After the last line: a text that ends with its line break (or is empty) takes the new
    // line and a break after it; one whose last line is unterminated gets the break first.
    const bool endsWithBreak = Count() < static_cast<int>(Spans().size());
    const std::string added = endsWithBreak ? line + "\r\n" : "\r\n" + line;
    text_ += added;
    spansValid_ = false;
    if (auto* edit = static_cast<QPlainTextEdit*>(memo_.Widget())) {
        memo_.showing_ = true;
        QTextCursor cursor(edit->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(DisplayText(added));
        memo_.showing_ = false;
    }
}

int TMemoLines::Count() const
{
    const auto& spans = Spans();
    const bool lastEmpty = spans.back().length == 0;
    return static_cast<int>(spans.size()) - (lastEmpty ? 1 : 0);
}

std::string TMemoLines::operator[](int index) const
{
    if (index < 0 || index >= Count())
        IndexError(index);
    const Span& span = Spans()[static_cast<std::size_t>(index)];
    return text_.substr(span.start, std::min(span.length, kLineBufferSize));
}

std::size_t TMemoLines::GetLine(int index, char* buffer) const
{
    const std::string line = (*this)[index];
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
    text_ = text.substr(0, text.find('\0'));
    memo_.userEdited_ = false;
    spansValid_ = false;
    memo_.ShowText();
}

const std::vector<TMemoLines::Span>& TMemoLines::Spans() const
{
    if (memo_.userEdited_)
        memo_.TakeUserText();
    if (!spansValid_) {
        spans_.clear();
        std::size_t start = 0;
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
    QObject::connect(edit, &QPlainTextEdit::textChanged, [this] {
        if (!showing_)
            userEdited_ = true;
    });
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
    userEdited_ = false;
    auto* edit = static_cast<QPlainTextEdit*>(Widget());
    if (edit == nullptr)
        return;
    std::string text;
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
    edit->setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    edit->setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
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
    edit->setLineWrapMode(wordWrap_ && !horizontal ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}

bool TMemo::ReadOnly() const
{
    auto* edit = static_cast<QPlainTextEdit*>(Widget());
    return edit != nullptr && edit->isReadOnly();
}

void TMemo::SetReadOnly(bool readOnly)
{
    if (auto* edit = static_cast<QPlainTextEdit*>(Widget()))
        edit->setReadOnly(readOnly);
}
