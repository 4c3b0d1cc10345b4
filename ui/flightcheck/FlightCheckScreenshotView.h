// The sanitized screenshot of a Flight Check report: the image scaled proportionally, down only,
// to the width it is given and at most 420 pixels high, centred in that width.
#pragma once

#include <QImage>
#include <QWidget>

namespace gw {

class FlightCheckScreenshotView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int maximumHeight = 420;

    FlightCheckScreenshotView(QImage image, int initialWidth, QWidget* parent = nullptr);

    const QImage& image() const { return image_; }
    // The size the image is drawn at within `width`.
    QSize drawnSize(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return drawnSize(width).height(); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {1, heightForWidth(1)}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
    QImage scaled_;  // the last drawn size, kept while the width stays
    int initialWidth_;
};

}  // namespace gw
