/*
 * Draws the banner label through a private widget that reads the label's settings at each paint
 * rather than keeping copies. Each setter stores its value and asks the widget to repaint. The
 * widget lays the caption out as a text path, fills a copy of it moved by ShadowDepth, and then
 * fills the letters over it with a flat colour or a vertical gradient.
 */
#include "platform/jvcl/JvgLabel.h"

#include "platform/vcl/QtBridge.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

class BannerWidget : public QWidget {
public:
    BannerWidget(TJvgLabel& label, QWidget* parent) : QWidget(parent), label_(label)
    {
        // Mouse events pass through to the widgets beneath, so a banner lying on a picture takes
        // no clicks from it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (!label_.Transparent())
            painter.fillRect(rect(), palette().window());
        const QString text = ToQString(label_.Caption());
        if (text.isEmpty())
            return;

        const QFontMetrics metrics(font());
        const int textWidth = metrics.horizontalAdvance(text);
        // Left alignment keeps x at 0. Centring a 100-pixel text in a 300-pixel label gives x =
        // 100. A text wider than the label gets a negative x and is clipped.
        int x = 0;
        if (label_.Alignment() == taCenter)
            x = (width() - textWidth) / 2;
        else if (label_.Alignment() == taRightJustify)
            x = width() - textWidth;
        // The path's text point is the baseline, so the line's height is centred first and the
        // ascent added: a 40-pixel label with a 16-pixel line and ascent 12 gives 12 + 12 = 24.
        const int baseline = (height() - metrics.height()) / 2 + metrics.ascent();
        QPainterPath letters;
        letters.addText(QPointF(x, baseline), font(), text);

        // The shadow is filled first so the letters cover it; it is a part-transparent black.
        if (const int depth = label_.ShadowDepth(); depth > 0)
            painter.fillPath(letters.translated(depth, depth), QColor(0, 0, 0, 110));
        const QColor colour = palette().color(QPalette::WindowText);
        if (label_.Gradient()) {
            const QRectF box = letters.boundingRect();
            QLinearGradient fill(box.topLeft(), box.bottomLeft());
            fill.setColorAt(0, colour.lighter(150));
            fill.setColorAt(1, colour.darker(130));
            painter.fillPath(letters, fill);
        } else {
            painter.fillPath(letters, colour);
        }
    }

private:
    TJvgLabel& label_;
};

// The widget gets *this before the label is fully built; its constructor only stores the
// reference, and it reads the label when it paints.
TJvgLabel::TJvgLabel(TWinControl& parent) : TControl(&parent, new BannerWidget(*this, parent.Widget())) {}

void TJvgLabel::SetCaption(const std::string& caption)
{
    caption_ = caption;
    // The text is painted rather than held by a text widget, so the caption is also given as the
    // widget's accessible name.
    if (QWidget* widget = Widget())
        widget->setAccessibleName(ToQString(caption));
    Repaint();
}

void TJvgLabel::SetAlignment(TAlignment alignment)
{
    alignment_ = alignment;
    Repaint();
}

void TJvgLabel::SetTransparent(bool transparent)
{
    transparent_ = transparent;
    Repaint();
}

void TJvgLabel::SetShadowDepth(int depth)
{
    shadowDepth_ = depth;
    Repaint();
}

void TJvgLabel::SetGradient(bool gradient)
{
    gradient_ = gradient;
    Repaint();
}

void TJvgLabel::Repaint()
{
    if (QWidget* widget = Widget())
        widget->update();
}
