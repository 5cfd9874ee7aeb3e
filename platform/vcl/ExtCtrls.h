#pragma once
// Pictures, bevels and the timer.

#include "platform/vcl/Controls.h"

#include <cstddef>
#include <memory>
#include <string>

class QImage;
class QTimer;
class TImage;

// The picture an image shows.
class TPicture {
public:
    // Reads a picture file (BMP, PNG, JPEG, ...; the path in Windows form); EFOpenError naming
    // the path when it cannot be read as a picture.
    void LoadFromFile(const std::string& fileName);
    // Takes a picture from bytes in memory (a picture file's contents); bytes that hold no
    // picture raise EInvalidOperation.
    void LoadFromData(const void* data, std::size_t size);
    void Assign(const QImage& image);
    int Width() const;
    int Height() const;
    bool Empty() const;

private:
    friend class TImage;
    explicit TPicture(TImage& image);
    ~TPicture();
    TImage& image_;
    std::unique_ptr<QImage> data_;
};

// Shows a picture, at its own size from the top-left corner, centred, or stretched to fill.
class TImage : public TControl {
public:
    explicit TImage(TWinControl& parent);

    TPicture& Picture() { return picture_; }
    bool Stretch() const { return stretch_; }
    void SetStretch(bool stretch);
    bool Center() const { return center_; }
    void SetCenter(bool center);
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool transparent) { transparent_ = transparent; }

private:
    friend class TPicture;
    void ShowPicture();
    TPicture picture_{*this};
    bool stretch_ = false;
    bool center_ = false;
    bool transparent_ = false;
};

enum TBevelShape { bsBox, bsFrame, bsTopLine, bsBottomLine, bsLeftLine, bsRightLine, bsSpacer };
enum TBevelStyle { bsLowered, bsRaised };

// Separator lines and frames.
class TBevel : public TControl {
public:
    explicit TBevel(TWinControl& parent);

    TBevelShape Shape() const { return shape_; }
    void SetShape(TBevelShape shape);
    TBevelStyle Style() const { return style_; }
    void SetStyle(TBevelStyle style);

private:
    TBevelShape shape_ = bsBox;
    TBevelStyle style_ = bsLowered;
};

// Runs OnTimer every Interval milliseconds while Enabled (from creation on, by default) and the
// GUI thread handles its messages; Interval 0 stops it. A failure that escapes OnTimer goes to
// the error box.
class TTimer : public TComponent {
public:
    explicit TTimer(TComponent* owner = nullptr);
    ~TTimer() override;

    unsigned Interval() const { return interval_; }
    void SetInterval(unsigned milliseconds);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);

    TNotifyEvent OnTimer;

private:
    void Update();
    std::unique_ptr<QTimer> timer_;
    unsigned interval_ = 1000;
    bool enabled_ = true;
};
