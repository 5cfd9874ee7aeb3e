#pragma once
// Standard controls: buttons, check boxes, radio buttons, group boxes, labels, list boxes, memos.
// Each is constructed with its parent (a form or another container) and is placed with
// SetBounds. Captions and texts are the programs' 8-bit strings, kept exactly as given.

#include "platform/vcl/Controls.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A push button. OnClick runs when the user clicks it and when Click() is called; a failure
// that escapes a user's click goes to the error box, one from Click() to its caller.
class TButton : public TControl {
public:
    explicit TButton(TWinControl& parent);

    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& caption);
    bool Default() const { return default_; }
    void SetDefault(bool isDefault);
    void Click();

    TNotifyEvent OnClick;

private:
    std::string caption_;
    bool default_ = false;
};

// A check box; OnClick runs whenever its state changes, by the user or by SetChecked.
class TCheckBox : public TControl {
public:
    explicit TCheckBox(TWinControl& parent);

    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& caption);
    bool Checked() const;
    void SetChecked(bool checked);

    TNotifyEvent OnClick;

private:
    std::string caption_;
};

// A radio button. The radio buttons with the same parent form one group: checking one (by the
// user or by SetChecked) unchecks the others; unchecking one leaves the others as they are, so
// the group may hold no checked button at all. A click on a checked button keeps it checked.
// OnClick runs when the button becomes checked.
class TRadioButton : public TControl {
public:
    explicit TRadioButton(TWinControl& parent);

    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& caption);
    bool Checked() const;
    void SetChecked(bool checked);

    TNotifyEvent OnClick;

private:
    friend class RadioWidget;
    void UncheckSiblings();
    std::string caption_;
};

// A framed box with a caption that holds other controls; their positions are relative to its
// top-left corner.
class TGroupBox : public TWinControl {
public:
    explicit TGroupBox(TWinControl& parent);

    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& caption);

private:
    std::string caption_;
};

enum TAlignment { taLeftJustify, taRightJustify, taCenter };

// A text label. With AutoSize (the default) it takes the size of its text.
class TLabel : public TControl {
public:
    explicit TLabel(TWinControl& parent);

    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& caption);
    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool autoSize);
    // Transparent lets the parent show through; otherwise the label fills its Color.
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool transparent);
    TAlignment Alignment() const { return alignment_; }
    void SetAlignment(TAlignment alignment);
    bool WordWrap() const { return wordWrap_; }
    void SetWordWrap(bool wordWrap);

private:
    void FitText();
    std::string caption_;
    bool autoSize_ = true;
    bool transparent_ = false;
    bool wordWrap_ = false;
    TAlignment alignment_ = taLeftJustify;
};

class TListBox;
class ListBoxModel;

// The lines of a list box, kept packed: one line costs its text and 12 bytes of index, with
// the text in blocks of 64 KiB, so a log that only grows may hold hundreds of thousands of
// lines. The list shows them through a model that reads them where they are, one row at a
// time as rows come into sight, instead of one widget item per line.
class TListBoxItems {
public:
    // Adds a line at the end; its index.
    int Add(const std::string& text);
    void Clear();
    int Count() const { return static_cast<int>(spans_.size()); }
    // Line i; EStringListError outside 0 .. Count()-1.
    std::string operator[](int index) const;
    // Line i where it is kept, valid until Clear; index within 0 .. Count()-1.
    std::string_view Line(int index) const;

private:
    friend class TListBox;
    explicit TListBoxItems(TListBox& box) : box_(box) {}

    static constexpr std::size_t BlockSize = 64 * 1024;
    struct Block {
        std::unique_ptr<char[]> text;
        std::size_t used = 0;
        std::size_t size = 0;
    };
    struct Span {
        std::uint32_t block;
        std::uint32_t offset;
        std::uint32_t length;
    };

    TListBox& box_;
    std::vector<Block> blocks_;
    std::deque<Span> spans_;
};

class TListBox : public TControl {
public:
    explicit TListBox(TWinControl& parent);
    ~TListBox() override;

    TListBoxItems& Items() { return items_; }
    const TListBoxItems& Items() const { return items_; }
    int ItemHeight() const { return itemHeight_; }
    void SetItemHeight(int height);
    int ItemIndex() const;

private:
    friend class TListBoxItems;
    TListBoxItems items_{*this};
    int itemHeight_ = 13;
    ListBoxModel* model_ = nullptr; // owned by the widget
};

enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

class TMemo;

// The lines of a memo, kept as the edit control keeps them: one text whose lines are separated
// by CR LF pairs (a lone CR or LF is part of its line).
class TMemoLines {
public:
    // The most a line read back delivers, as the edit control's line buffer holds.
    static constexpr std::size_t kLineBufferSize = 4096;

    void Clear();
    // Adds text as new lines at the end: the text up to its first NUL byte, split at every
    // CR LF pair.
    void Add(const std::string& text);
    // The number of lines, leaving out a last line that is empty.
    int Count() const;
    // Line i, at most its first 4096 bytes; EStringListError outside 0 .. Count()-1.
    std::string operator[](int index) const;
    // Copies line i (at most 4096 bytes) into buffer, which holds kLineBufferSize bytes; the
    // number of bytes copied. No terminating NUL is written.
    std::size_t GetLine(int index, char* buffer) const;

    // The whole text, lines separated by CR LF; SetText takes it up to its first NUL byte.
    const std::string& Text() const;
    void SetText(const std::string& text);

private:
    friend class TMemo;
    explicit TMemoLines(TMemo& memo) : memo_(memo) {}
    // The start offset and length of every line of the text.
    struct Span {
        std::size_t start;
        std::size_t length;
    };
    const std::vector<Span>& Spans() const;

    TMemo& memo_;
    mutable std::string text_;
    mutable std::vector<Span> spans_;
    mutable bool spansValid_ = false;
};

// A multi-line text control.
class TMemo : public TControl {
public:
    explicit TMemo(TWinControl& parent);

    TMemoLines& Lines() { return lines_; }
    const TMemoLines& Lines() const { return lines_; }
    TScrollStyle ScrollBars() const { return scrollBars_; }
    // A horizontal scroll bar turns word wrapping off, as lines then run on to the right.
    void SetScrollBars(TScrollStyle scrollBars);
    bool WordWrap() const { return wordWrap_; }
    void SetWordWrap(bool wordWrap);
    bool ReadOnly() const;
    void SetReadOnly(bool readOnly);

private:
    friend class TMemoLines;
    void ShowText();
    void ApplyWrap();
    void TakeUserText();

    TMemoLines lines_{*this};
    TScrollStyle scrollBars_ = ssNone;
    bool wordWrap_ = true;
    bool showing_ = false;
    bool userEdited_ = false;
};
