// gw-svg-png INPUT.svg SIDE OUTPUT.png
//
// Renders the SVG scaled to a SIDE x SIDE square (premultiplied alpha, antialiased, as the
// application's own QSvgRenderer calls draw it) and writes it as a PNG. The output is written
// through a temporary file, so that a failed run leaves nothing behind.
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QString>
#include <QSvgRenderer>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "gw-svg-png: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return fail("usage: gw-svg-png INPUT.svg SIDE OUTPUT.png");
    char* end = nullptr;
    const long side = std::strtol(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0' || side < 1 || side > 4096) return fail(std::string("not a side in pixels: ") + argv[2]);

    QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
    if (!renderer.isValid()) return fail(std::string("not a readable SVG: ") + argv[1]);
    QImage image(static_cast<int>(side), static_cast<int>(side), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter, QRectF(0, 0, static_cast<qreal>(side), static_cast<qreal>(side)));
    painter.end();

    QSaveFile file(QString::fromLocal8Bit(argv[3]));
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
        return fail(std::string("could not write ") + argv[3]);
    }
    return 0;
}
