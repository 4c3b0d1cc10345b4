// gw-tray-symbols INPUT.svg PREFIX FOLDER
//
// Writes the tray's symbolic glyphs into FOLDER, one SVG per state of the status item:
// PREFIX-checking, PREFIX-paused and PREFIX-not-checking, each also with "-held" (the dot of a held
// link), each ending in "-symbolic". They are the shapes the application draws for an XEmbed tray
// (ui/menubar/StatusIcon.cpp), made here as outlines: the glyph of INPUT.svg (its paths and
// circles, in one colour), cut by the paused slash, reduced to its 1.3-pixel outline, or marked
// with the dot. Each is one path in the text colour of the desktop's icon theme (the
// "ColorScheme-Text" class and currentColor, which a StatusNotifierItem host recolours), so a
// host that looks the name up draws it in its own panel's colour. Sizes are in pixels of the
// 18-pixel tray glyph, scaled to the input's view box. Files are written through temporary files.
#include <QFile>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QRegularExpression>
#include <QSaveFile>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <optional>
#include <string>

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "gw-tray-symbols: %s\n", message.c_str());
    return 1;
}

// The absolute commands of SVG path data the artwork uses (M, L, H, V, C, Z); nothing for any
// other command, so new artwork fails the build instead of drawing wrong.
std::optional<QPainterPath> pathFromData(const QString& data) {
    QPainterPath path;
    QString text = data;
    for (const QChar command : QStringLiteral("MLHVCZmlhvcz")) text.replace(command, QStringLiteral(" %1 ").arg(command));
    text.replace(QLatin1Char(','), QLatin1Char(' '));
    const QStringList tokens = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    qsizetype at = 0;
    QChar command;
    const auto number = [&](double& value) {
        if (at >= tokens.size()) return false;
        bool ok = false;
        value = tokens[at].toDouble(&ok);
        if (ok) ++at;
        return ok;
    };
    while (at < tokens.size()) {
        if (tokens[at].size() == 1 && tokens[at][0].isLetter()) command = tokens[at++][0];
        double x = 0, y = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        const QPointF current = path.currentPosition();
        switch (command.unicode()) {
        case 'M':
            if (!number(x) || !number(y)) return std::nullopt;
            path.moveTo(x, y);
            command = QLatin1Char('L');  // further pairs are lines
            break;
        case 'L':
            if (!number(x) || !number(y)) return std::nullopt;
            path.lineTo(x, y);
            break;
        case 'H':
            if (!number(x)) return std::nullopt;
            path.lineTo(x, current.y());
            break;
        case 'V':
            if (!number(y)) return std::nullopt;
            path.lineTo(current.x(), y);
            break;
        case 'C':
            if (!number(x1) || !number(y1) || !number(x2) || !number(y2) || !number(x) || !number(y)) return std::nullopt;
            path.cubicTo(x1, y1, x2, y2, x, y);
            break;
        case 'Z':
            path.closeSubpath();
            command = QChar();
            break;
        default: return std::nullopt;
        }
    }
    return path;
}

struct Glyph {
    QPainterPath shape;
    double side = 0;
};

std::optional<Glyph> readGlyph(const QString& file) {
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly)) return std::nullopt;
    QXmlStreamReader xml(&input);
    Glyph glyph;
    glyph.shape.setFillRule(Qt::WindingFill);
    bool any = false;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        const QXmlStreamAttributes attributes = xml.attributes();
        if (xml.name() == QLatin1String("svg")) {
            const QStringList box = attributes.value(QLatin1String("viewBox"))
                                        .toString()
                                        .split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts);
            if (box.size() != 4) return std::nullopt;
            glyph.side = box[3].toDouble();
        } else if (xml.name() == QLatin1String("path")) {
            std::optional<QPainterPath> path = pathFromData(attributes.value(QLatin1String("d")).toString());
            if (!path) return std::nullopt;
            path->setFillRule(attributes.value(QLatin1String("fill-rule")) == QLatin1String("evenodd") ? Qt::OddEvenFill
                                                                                                    : Qt::WindingFill);
            glyph.shape = any ? glyph.shape.united(*path) : *path;
            any = true;
        } else if (xml.name() == QLatin1String("circle")) {
            const double cx = attributes.value(QLatin1String("cx")).toDouble();
            const double cy = attributes.value(QLatin1String("cy")).toDouble();
            const double r = attributes.value(QLatin1String("r")).toDouble();
            QPainterPath circle;
            circle.addEllipse(QPointF(cx, cy), r, r);
            glyph.shape = any ? glyph.shape.united(circle) : circle;
            any = true;
        }
    }
    if (xml.hasError() || !any || !(glyph.side > 0)) return std::nullopt;
    return glyph;
}

// A line stroked `width` wide with flat ends, as a shape.
QPainterPath band(const QLineF& line, double width) {
    QPainterPath path(line.p1());
    path.lineTo(line.p2());
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::FlatCap);
    return stroker.createStroke(path);
}

// The glyph with a channel erased along the rising diagonal and a slash drawn in it.
QPainterPath slashed(const QPainterPath& base, double side, double pixel) {
    const QLineF line(QPointF(0.14 * side, side - 0.14 * side), QPointF(side - 0.14 * side, 0.14 * side));
    return base.subtracted(band(line, 3.6 * pixel)).united(band(line, 1.5 * pixel));
}

// The 1.3-pixel outline around the glyph: the glyph moved sixteen ways around a circle, less the
// glyph itself.
QPainterPath hollow(const QPainterPath& base, double pixel) {
    QPainterPath around = base;
    for (int k = 0; k < 16; ++k) {
        const double angle = k * std::numbers::pi / 8;
        around = around.united(base.translated(1.3 * pixel * std::cos(angle), -1.3 * pixel * std::sin(angle)));
    }
    return around.subtracted(base);
}

// The dot of a held link in the bottom-right corner, with a clear ring around it.
QPainterPath withBadge(const QPainterPath& base, double side, double pixel) {
    const double d = 0.34 * side;
    const QRectF dot(side - d, side - d, d, d);
    QPainterPath ring;
    ring.addEllipse(dot.adjusted(-pixel, -pixel, pixel, pixel));
    QPainterPath badge;
    badge.addEllipse(dot);
    return base.subtracted(ring).united(badge);
}

QString pathData(const QPainterPath& path) {
    QString data;
    const auto n = [](double value) { return QString::number(std::round(value * 100) / 100, 'g', 8); };
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element element = path.elementAt(i);
        switch (element.type) {
        case QPainterPath::MoveToElement: data += QStringLiteral("M%1 %2").arg(n(element.x), n(element.y)); break;
        case QPainterPath::LineToElement: data += QStringLiteral("L%1 %2").arg(n(element.x), n(element.y)); break;
        case QPainterPath::CurveToElement: {
            const QPainterPath::Element c2 = path.elementAt(i + 1);
            const QPainterPath::Element end = path.elementAt(i + 2);
            data += QStringLiteral("C%1 %2 %3 %4 %5 %6")
                        .arg(n(element.x), n(element.y), n(c2.x), n(c2.y), n(end.x), n(end.y));
            i += 2;
            break;
        }
        case QPainterPath::CurveToDataElement: break;
        }
    }
    return data;
}

bool write(const QString& file, const QPainterPath& shape, double side) {
    const QString svg =
        QStringLiteral(
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" viewBox=\"0 0 %1 %1\">\n"
            "  <style id=\"current-color-scheme\" type=\"text/css\">.ColorScheme-Text { color:#bebebe; }</style>\n"
            "  <path class=\"ColorScheme-Text\" fill=\"currentColor\" fill-rule=\"%2\" d=\"%3\"/>\n"
            "</svg>\n")
            .arg(QString::number(side), QLatin1String(shape.fillRule() == Qt::OddEvenFill ? "evenodd" : "nonzero"),
                 pathData(shape));
    QSaveFile output(file);
    return output.open(QIODevice::WriteOnly) && output.write(svg.toUtf8()) >= 0 && output.commit();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return fail("usage: gw-tray-symbols INPUT.svg PREFIX FOLDER");
    const std::optional<Glyph> glyph = readGlyph(QString::fromLocal8Bit(argv[1]));
    if (!glyph) return fail(std::string("not a glyph of paths and circles: ") + argv[1]);
    const QString prefix = QString::fromLocal8Bit(argv[2]);
    const QString folder = QString::fromLocal8Bit(argv[3]);
    const double side = glyph->side;
    const double pixel = side / 18.0;
    const QPainterPath base = glyph->shape.simplified();
    const std::pair<const char*, QPainterPath> variants[] = {
        {"checking", base},
        {"paused", slashed(base, side, pixel)},
        {"not-checking", hollow(base, pixel)},
    };
    for (const auto& [name, shape] : variants) {
        for (const bool held : {false, true}) {
            const QPainterPath drawn = held ? withBadge(shape, side, pixel) : shape;
            const QString file =
                folder + QLatin1Char('/') + prefix + QLatin1Char('-') + QLatin1String(name) +
                QLatin1String(held ? "-held" : "") + QLatin1String("-symbolic.svg");
            if (!write(file, drawn.simplified(), side)) return fail("could not write " + file.toStdString());
        }
    }
    return 0;
}
