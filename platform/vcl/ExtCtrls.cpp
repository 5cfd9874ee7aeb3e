/*
 * Implements pictures, bevels and the timer over Qt. A TPicture holds a QImage for its TImage, and
 * every load or Assign replaces that image and has the image's QLabel show it again, with the
 * stretch and centre settings re-applied. TBevel draws its lines in its own widget, which reads
 * shape and style back from the bevel on each paint, so the setters only ask for a repaint. TTimer
 * drives a QTimer whose running state Update derives from the enabled flag and the interval.
 */
#include "platform/vcl/ExtCtrls.h"

#include "platform/vcl/Forms.h"
#include "platform/vcl/QtBridge.h"
#include "platform/vcl/SysUtils.h"
#include "platform/win/Win.h"

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

// ---- TPicture and TImage ------------------------------------------------------------------

TPicture::TPicture(TImage& image) : image_(image), data_(std::make_unique<QImage>()) {}

TPicture::~TPicture() = default;

void TPicture::LoadFromFile(const std::string& fileName)
{
    const auto host = win::HostPath(fileName);
    QImage loaded;
    // An empty result from win::HostPath and a file Qt cannot read as an image raise the same
    // error, which names the path as given.
    if (!host || !loaded.load(ToQString(*host)))
        throw EFOpenError("Cannot open file \"" + fileName + "\". The file is missing or holds no picture");
    Assign(loaded);
}

void TPicture::LoadFromData(const void* data, std::size_t size)
{
    QImage loaded;
    if (!loaded.loadFromData(static_cast<const uchar*>(data), static_cast<int>(size)))
        throw EInvalidOperation("Bitmap image is not valid");
    Assign(loaded);
}

void TPicture::Assign(const QImage& image)
{
    *data_ = image;
    image_.ShowPicture();
}

int TPicture::Width() const
{
    return data_->width();
}

int TPicture::Height() const
{
    return data_->height();
}

bool TPicture::Empty() const
{
    // A picture never loaded, or assigned a null image, is empty and reports a width and height of
    // 0.
    return data_->isNull();
}

TImage::TImage(TWinControl& parent) : TControl(&parent, new QLabel(parent.Widget()))
{
    static_cast<QLabel*>(Widget())->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void TImage::SetStretch(bool stretch)
{
    stretch_ = stretch;
    ShowPicture();
}

void TImage::SetCenter(bool center)
{
    center_ = center;
    ShowPicture();
}

void TImage::ShowPicture()
{
    auto* label = static_cast<QLabel*>(Widget());
    if (label == nullptr)
        return;
    // All three settings are applied on every call, so stretch, centre and a new picture can be
    // set in any order.
    label->setScaledContents(stretch_);
    label->setAlignment(center_ ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignTop);
    label->setPixmap(QPixmap::fromImage(*picture_.data_));
}

// ---- TBevel -------------------------------------------------------------------------------

class BevelWidget : public QWidget {
public:
    BevelWidget(TBevel& bevel, QWidget* parent) : QWidget(parent), bevel_(bevel)
    {
        // Mouse events pass through to the widgets underneath, so a frame drawn over other
        // controls does not block them.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QColor shadow = palette().color(QPalette::Dark);
        const QColor light = palette().color(QPalette::Light);
        // A lowered line is a dark line over a light one; raised, the other way round.
        const QColor first = bevel_.Style() == bsLowered ? shadow : light;
        const QColor second = bevel_.Style() == bsLowered ? light : shadow;
        const int right = width() - 1;
        const int bottom = height() - 1;
        auto horizontal = [&](int y) {
            painter.setPen(first);
            painter.drawLine(0, y, right, y);
            painter.setPen(second);
            painter.drawLine(0, y + 1, right, y + 1);
        };
        auto vertical = [&](int x) {
            painter.setPen(first);
            painter.drawLine(x, 0, x, bottom);
            painter.setPen(second);
            painter.drawLine(x + 1, 0, x + 1, bottom);
        };
        switch (bevel_.Shape()) {
        case bsBox:
        case bsFrame:
            painter.setPen(first);
            painter.drawRect(0, 0, right - 1, bottom - 1);
            painter.setPen(second);
            painter.drawRect(1, 1, right - 1, bottom - 1);
            break;
        case bsTopLine:
            horizontal(0);
            break;
        case bsBottomLine:
            // Each line is two pixels thick, so the bottom and right lines start one pixel in from
            // the edge: with height 10 the bottom pair falls on rows 8 and 9.
            horizontal(bottom - 1);
            break;
        case bsLeftLine:
            vertical(0);
            break;
        case bsRightLine:
            vertical(right - 1);
            break;
        case bsSpacer:
            break;
        }
    }

private:
    TBevel& bevel_;
};

TBevel::TBevel(TWinControl& parent) : TControl(&parent, new BevelWidget(*this, parent.Widget())) {}

void TBevel::SetShape(TBevelShape shape)
{
    shape_ = shape;
    // The widget reads shape and style while painting, so a repaint request is all a change needs.
    if (QWidget* widget = Widget())
        widget->update();
}

void TBevel::SetStyle(TBevelStyle style)
{
    style_ = style;
    if (QWidget* widget = Widget())
        widget->update();
}

// ---- TTimer -------------------------------------------------------------------------------

TTimer::TTimer(TComponent* owner) : TComponent(owner), timer_(std::make_unique<QTimer>())
{
    QObject::connect(timer_.get(), &QTimer::timeout, [this] {
        // The handler runs through RunHandler rather than straight from the Qt signal; a timer
        // without OnTimer still ticks and does nothing.
        RunHandler([this] {
            if (OnTimer)
                OnTimer(this);
        });
    });
    // Starts the timer at creation, since by default it is enabled with a 1000 ms interval.
    Update();
}

TTimer::~TTimer() = default;

void TTimer::SetInterval(unsigned milliseconds)
{
    interval_ = milliseconds;
    Update();
}

void TTimer::SetEnabled(bool enabled)
{
    enabled_ = enabled;
    Update();
}

void TTimer::Update()
{
    // QTimer::start restarts the countdown, so changing the interval of a running timer begins a
    // full new period; an interval of 0 or a disabled timer stops it.
    if (enabled_ && interval_ > 0)
        timer_->start(static_cast<int>(interval_));
    else
        timer_->stop();
}
