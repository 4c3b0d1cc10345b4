#include "ui/kit/AttributedText.h"

#include <algorithm>

#include "ui/kit/Fonts.h"

namespace gw {

QFont AttributedText::Run::drawingFont() const {
    QFont result = Fonts::drawn(font);
    result.setLetterSpacing(QFont::AbsoluteSpacing, kern);
    return result;
}

AttributedText::AttributedText(const QString& text, const QFont& font, DynamicColor color, double kern) {
    append(text, font, color, kern);
}

AttributedText& AttributedText::append(const QString& text, const QFont& font, DynamicColor color, double kern) {
    if (text.isEmpty()) return *this;
    runs_.push_back(Run{int(text_.size()), int(text.size()), font, color, kern});
    text_ += text;
    return *this;
}

template <typename Change>
void AttributedText::restyle(int start, int length, Change change) {
    // The range [start, start + length) intersected with the text.
    const long long size = text_.size();
    const long long begin = start;
    const long long end = begin + std::max(length, 0);
    const int from = int(std::clamp(begin, 0LL, size));
    const int to = int(std::clamp(end, 0LL, size));
    if (from >= to) return;
    std::vector<Run> result;
    for (const Run& run : runs_) {
        const int runEnd = run.start + run.length;
        if (runEnd <= from || run.start >= to) {
            result.push_back(run);
            continue;
        }
        if (run.start < from) {
            Run before = run;
            before.length = from - run.start;
            result.push_back(before);
        }
        Run middle = run;
        middle.start = std::max(run.start, from);
        middle.length = std::min(runEnd, to) - middle.start;
        change(middle);
        result.push_back(middle);
        if (runEnd > to) {
            Run after = run;
            after.start = to;
            after.length = runEnd - to;
            result.push_back(after);
        }
    }
    runs_ = std::move(result);
}

AttributedText& AttributedText::setAttributes(int start, int length, const QFont& font, DynamicColor color, double kern) {
    restyle(start, length, [&](Run& run) {
        run.font = font;
        run.color = color;
        run.kern = kern;
    });
    return *this;
}

AttributedText& AttributedText::setFont(int start, int length, const QFont& font) {
    restyle(start, length, [&](Run& run) { run.font = font; });
    return *this;
}

AttributedText& AttributedText::setColor(int start, int length, DynamicColor color) {
    restyle(start, length, [&](Run& run) { run.color = color; });
    return *this;
}

AttributedText& AttributedText::setKern(int start, int length, double kern) {
    restyle(start, length, [&](Run& run) { run.kern = kern; });
    return *this;
}

const AttributedText::Run* AttributedText::runAt(int position) const {
    if (runs_.empty()) return nullptr;
    for (const Run& run : runs_) {
        if (position >= run.start && position < run.start + run.length) return &run;
    }
    return position <= 0 ? &runs_.front() : &runs_.back();
}

}  // namespace gw
