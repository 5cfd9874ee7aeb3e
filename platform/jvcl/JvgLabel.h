#pragma once
// A banner label: one line of text drawn in its font, with a soft shadow below-right of the
// letters and the letters filled with a gentle gradient of the font colour, lighter at the top
// and darker at the bottom. The text is centred vertically and
// placed by Alignment across the label. Transparent by default, so it lies on a picture.

#include "platform/vcl/Controls.h"
#include "platform/vcl/StdCtrls.h"

#include <string>

class TJvgLabel : public TControl {
public:
    explicit TJvgLabel(TWinControl& parent);

    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& caption);
    TAlignment Alignment() const { return alignment_; }
    void SetAlignment(TAlignment alignment);
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool transparent);
    // The shadow's offset in pixels; 0 draws none.
    int ShadowDepth() const { return shadowDepth_; }
    void SetShadowDepth(int depth);
    bool Gradient() const { return gradient_; }
    void SetGradient(bool gradient);

private:
    friend class BannerWidget;
    void Repaint();

    std::string caption_;
    TAlignment alignment_ = taLeftJustify;
    bool transparent_ = true;
    int shadowDepth_ = 2;
    bool gradient_ = true;
};
