#pragma once
// A speed button: a small picture (its glyph) and a caption, clicked with the mouse; it never
// takes the keyboard focus. Flat, it shows a frame only while the mouse is over it or it is
// pressed; transparent, the parent shows through it.

#include "platform/jvcl/JvPcx.h"
#include "platform/vcl/Controls.h"

#include <string>

enum TButtonLayout { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };

class TJvSpeedButton : public TControl {
public:
    explicit TJvSpeedButton(TWinControl& parent);

    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& caption);
    bool Flat() const { return flat_; }
    void SetFlat(bool flat);
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool transparent);
    // Where the glyph is beside the caption; Spacing is the gap between them in pixels.
    TButtonLayout Layout() const { return layout_; }
    void SetLayout(TButtonLayout layout);
    int Spacing() const { return spacing_; }
    void SetSpacing(int spacing);

    // The glyph; the button shows each picture loaded into it.
    TJvPcx& Glyph() { return glyph_; }
    const TJvPcx& Glyph() const { return glyph_; }

    // Runs when the button is clicked and when Click() is called; a failure that escapes a
    // user's click goes to the error box, one from Click() to its caller.
    TNotifyEvent OnClick;
    void Click();

private:
    friend class SpeedButtonWidget;
    void Repaint();

    std::string caption_;
    bool flat_ = false;
    bool transparent_ = false;
    TButtonLayout layout_ = blGlyphLeft;
    int spacing_ = 4;
    TJvPcx glyph_;
};
