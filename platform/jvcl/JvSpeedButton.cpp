/*
 * Draws a speed button as a custom Qt button that paints its own frame, glyph and caption, and
 * links it to the TJvSpeedButton that holds those settings. Every setter and each change of the
 * glyph only asks the widget to repaint, and paintEvent reads the current values back from the
 * owning button. Clicks are routed through RunHandler into Click, which calls OnClick.
 */
#include "platform/jvcl/JvSpeedButton.h"

#include "platform/vcl/Forms.h"
#include "platform/vcl/QtBridge.h"

#include <QAbstractButton>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <qdrawutil.h>

class SpeedButtonWidget : public QAbstractButton {
public:
    SpeedButtonWidget(TJvSpeedButton& button, QWidget* parent) : QAbstractButton(parent), button_(button)
    {
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const bool pressed = isDown();
        const bool hot = underMouse() && isEnabled();
        // A transparent button leaves its background unpainted, so the parent shows through.
        if (!button_.Transparent())
            painter.fillRect(rect(), palette().button());
        if (pressed)
            qDrawShadePanel(&painter, rect(), palette(), true, 1);
        else if (!button_.Flat() || hot)
            qDrawShadePanel(&painter, rect(), palette(), false, 1);

        const QString text = ToQString(button_.Caption());
        QImage glyph = button_.Glyph().Bitmap();
        // A disabled button shows its glyph in grey.
        if (!isEnabled() && !glyph.isNull())
            glyph = glyph.convertToFormat(QImage::Format_Grayscale8);
        const QSize glyphSize = glyph.isNull() ? QSize() : glyph.size();
        const QSize textSize = text.isEmpty() ? QSize() : fontMetrics().size(Qt::TextSingleLine, text);
        // The gap applies only when both a glyph and a caption are shown.
        const int gap = glyph.isNull() || text.isEmpty() ? 0 : button_.Spacing();

        // Glyph and caption together, centred; the pressed button moves its face one pixel.
        const TButtonLayout layout = button_.Layout();
        const bool vertical = layout == blGlyphTop || layout == blGlyphBottom;
        const QSize total = vertical
            ? QSize(qMax(glyphSize.width(), textSize.width()), glyphSize.height() + gap + textSize.height())
            : QSize(glyphSize.width() + gap + textSize.width(), qMax(glyphSize.height(), textSize.height()));
        // A 16×16 glyph to the left of a 40×14 caption with a gap of 4 makes a 60×16 block. In an
        // 80×24 button it starts at (10,4), with the glyph at (10,4) and the text box at (30,4).
        // Pressed, everything moves to (11,5).
        QPoint origin((width() - total.width()) / 2, (height() - total.height()) / 2);
        if (pressed)
            origin += QPoint(1, 1);

        QRect glyphRect, textRect;
        switch (layout) {
        case blGlyphLeft:
            glyphRect = QRect(origin + QPoint(0, (total.height() - glyphSize.height()) / 2), glyphSize);
            textRect = QRect(origin + QPoint(glyphSize.width() + gap, 0), QSize(textSize.width(), total.height()));
            break;
        case blGlyphRight:
            textRect = QRect(origin, QSize(textSize.width(), total.height()));
            glyphRect = QRect(origin + QPoint(textSize.width() + gap, (total.height() - glyphSize.height()) / 2),
                              glyphSize);
            break;
        case blGlyphTop:
            glyphRect = QRect(origin + QPoint((total.width() - glyphSize.width()) / 2, 0), glyphSize);
            textRect = QRect(origin + QPoint(0, glyphSize.height() + gap), QSize(total.width(), textSize.height()));
            break;
        case blGlyphBottom:
            textRect = QRect(origin, QSize(total.width(), textSize.height()));
            glyphRect = QRect(origin + QPoint((total.width() - glyphSize.width()) / 2, textSize.height() + gap),
                              glyphSize);
            break;
        }
        if (!glyph.isNull())
            painter.drawImage(glyphRect.topLeft(), glyph);
        if (!text.isEmpty()) {
            painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
            painter.drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine, text);
        }
    }

    void enterEvent(QEnterEvent* event) override
    {
        QAbstractButton::enterEvent(event);
        // Repaints so that a flat button shows or drops its frame as the mouse enters or leaves.
        update();
    }

    void leaveEvent(QEvent* event) override
    {
        QAbstractButton::leaveEvent(event);
        update();
    }

private:
    TJvSpeedButton& button_;
};

TJvSpeedButton::TJvSpeedButton(TWinControl& parent)
    : TControl(&parent, new SpeedButtonWidget(*this, parent.Widget()))
{
    auto* widget = static_cast<SpeedButtonWidget*>(Widget());
    // RunHandler sends a failure that escapes a user's click to the error box, while a direct
    // Click() lets it reach the caller.
    QObject::connect(widget, &QAbstractButton::clicked, widget, [this] { RunHandler([this] { Click(); }); });
    glyph_.OnChange = [this] { Repaint(); };
}

void TJvSpeedButton::SetCaption(const std::string& caption)
{
    caption_ = caption;
    if (QWidget* widget = Widget())
        widget->setAccessibleName(ToQString(caption));
    Repaint();
}

void TJvSpeedButton::SetFlat(bool flat)
{
    flat_ = flat;
    Repaint();
}

void TJvSpeedButton::SetTransparent(bool transparent)
{
    transparent_ = transparent;
    Repaint();
}

void TJvSpeedButton::SetLayout(TButtonLayout layout)
{
    layout_ = layout;
    Repaint();
}

void TJvSpeedButton::SetSpacing(int spacing)
{
    spacing_ = spacing;
    Repaint();
}

void TJvSpeedButton::Click()
{
    if (OnClick)
        OnClick(this);
}

void TJvSpeedButton::Repaint()
{
    // Does nothing when there is no widget.
    if (QWidget* widget = Widget())
        widget->update();
}
