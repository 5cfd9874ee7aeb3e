#pragma once
// Visual controls on Qt widgets. Every control wraps one widget, parented to the widget of its
// parent control (a form, a group box, a tool bar); geometry is in pixels relative to the
// parent's top-left corner. Controls are members of their form: they are constructed with their
// parent and die with the form, releasing their widget.

#include "platform/vcl/Classes.h"
#include "platform/vcl/Sets.h"

#include <cstdint>
#include <string>
#include <vector>

class QObject;
class QWidget;
class TControl;
class TWinControl;

// Colours as 0x00BBGGRR. System colours (high byte 0xFF) stand for the platform's own palette.
using TColor = std::int32_t;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clMaroon = 0x000080;
inline constexpr TColor clGreen = 0x008000;
inline constexpr TColor clOlive = 0x008080;
inline constexpr TColor clNavy = 0x800000;
inline constexpr TColor clPurple = 0x800080;
inline constexpr TColor clTeal = 0x808000;
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clSilver = 0xC0C0C0;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clLime = 0x00FF00;
inline constexpr TColor clYellow = 0x00FFFF;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clFuchsia = 0xFF00FF;
inline constexpr TColor clAqua = 0xFFFF00;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clWindowText = static_cast<TColor>(0xFF000008u);
inline constexpr TColor clBtnFace = static_cast<TColor>(0xFF00000Fu);
inline constexpr TColor clWindow = static_cast<TColor>(0xFF000005u);

enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = TSet<TFontStyle>;

// The font of one control, read from and written to its widget. A control whose font was never
// changed uses its parent's font; changing any part of it makes the control keep its own.
class TFont {
public:
    TFont(const TFont&) = delete;
    TFont& operator=(const TFont&) = delete;

    std::string Name() const;
    void SetName(const std::string& name);
    // Points at 96 pixels per inch, as the windows were designed.
    int Size() const;
    void SetSize(int points);
    // Negative: the character height in pixels; positive: the cell height.
    int Height() const;
    void SetHeight(int height);
    TFontStyles Style() const;
    void SetStyle(TFontStyles style);
    TColor Color() const;
    void SetColor(TColor color);

private:
    friend class TControl;
    explicit TFont(TControl& control) : control_(control) {}
    TControl& control_;
};

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

class TControl : public TComponent {
public:
    ~TControl() override;

    // The wrapped widget, for the layer's other parts and for tests.
    QWidget* Widget() const { return widget_; }
    TWinControl* Parent() const { return parent_; }

    int Left() const;
    int Top() const;
    int Width() const;
    int Height() const;
    void SetLeft(int left);
    void SetTop(int top);
    void SetWidth(int width);
    void SetHeight(int height);
    void SetBounds(int left, int top, int width, int height);

    // Aligned controls fill their parent's edge or its remaining area, in creation order,
    // and follow the parent's size.
    TAlign Align() const { return align_; }
    void SetAlign(TAlign align);

    virtual bool Visible() const;
    virtual void SetVisible(bool visible);
    bool Enabled() const;
    void SetEnabled(bool enabled);

    TFont& Font() { return font_; }
    const TFont& Font() const { return font_; }
    // The background; a system colour leaves the palette's own.
    TColor Color() const { return color_; }
    void SetColor(TColor color);

    // The position among the parent's controls in keyboard focus order.
    int TabOrder() const;
    void SetTabOrder(int order);

    // Puts the control in front of its siblings (a form: in front of the other windows).
    virtual void BringToFront();

protected:
    // The widget must be parented to parent's widget (or have no parent for a form). The owner
    // is the parent unless given.
    TControl(TWinControl* parent, QWidget* widget, TComponent* owner = nullptr);
    // Called after the control's geometry or visibility changed.
    void GeometryChanged();
    // Sets the widget's own (client) size; a form of fixed size keeps it fixed.
    virtual void SetClientSize(int width, int height);

private:
    friend class TWinControl;
    QWidget* widget_;
    TWinControl* parent_;
    TAlign align_ = alNone;
    TColor color_ = clBtnFace;
    TFont font_{*this};
};

// A control that holds other controls.
class TWinControl : public TControl {
public:
    ~TWinControl() override;

    // The child controls in creation order.
    const std::vector<TControl*>& Controls() const { return children_; }
    int ControlCount() const { return static_cast<int>(children_.size()); }
    // Places the aligned children again (or all of them, for a container that places its
    // children itself).
    void Realign();

protected:
    TWinControl(TWinControl* parent, QWidget* widget, TComponent* owner = nullptr);
    // A container that places its children itself (a tool bar) answers true and places them in
    // PlaceChildren, which runs whenever a child or the container changes.
    virtual bool PlacesChildren() const { return false; }
    virtual void PlaceChildren() {}

private:
    friend class TControl;
    void AddChild(TControl* child);
    void RemoveChild(TControl* child);
    void ApplyTabOrder();

    std::vector<TControl*> children_;
    std::vector<TControl*> tabOrder_;
    QObject* resizeWatcher_ = nullptr;
};
