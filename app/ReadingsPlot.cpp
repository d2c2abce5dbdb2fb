#include "app/ReadingsPlot.h"

#include <QPainter>
#include <QPalette>

#include <algorithm>

namespace trelvik {

ReadingsPlot::ReadingsPlot(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QStringLiteral("Readings against code"));
}

void ReadingsPlot::Clear(const QString& title)
{
    title_ = title;
    points_.clear();
    update();
}

void ReadingsPlot::Add(int value, double reading)
{
    points_.emplace_back(value, reading);
    update();
}

void ReadingsPlot::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& colours = palette();
    painter.fillRect(rect(), colours.base());
    painter.setPen(colours.text().color());
    const QFontMetrics metrics(font());
    const int line = metrics.height();
    QRect titleArea(4, 2, width() - 8, 2 * line);
    painter.drawText(titleArea, Qt::AlignHCenter | Qt::TextWordWrap, title_);

    // The plot area, with room for the numbers on the left and below.
    const int left = metrics.horizontalAdvance(QStringLiteral("-0000.0")) + 6;
    const QRect area(left, 2 * line + 6, width() - left - 8, height() - 4 * line - 10);
    painter.drawRect(area);
    if (points_.empty() || area.width() <= 0 || area.height() <= 0) return;

    double minX = points_.front().x(), maxX = minX, minY = points_.front().y(), maxY = minY;
    for (const QPointF& p : points_) {
        minX = std::min(minX, p.x());
        maxX = std::max(maxX, p.x());
        minY = std::min(minY, p.y());
        maxY = std::max(maxY, p.y());
    }
    minX -= 2.0;
    maxX += 2.0;
    const double marginY = std::max(0.5, (maxY - minY) * 0.1);
    minY -= marginY;
    maxY += marginY;
    const auto at = [&](const QPointF& p) {
        return QPointF(area.left() + (p.x() - minX) / (maxX - minX) * area.width(),
                       area.bottom() - (p.y() - minY) / (maxY - minY) * area.height());
    };
    painter.drawText(QRect(0, area.top() - line / 2, left - 4, line), Qt::AlignRight, QString::number(maxY, 'f', 1));
    painter.drawText(QRect(0, area.bottom() - line / 2, left - 4, line), Qt::AlignRight, QString::number(minY, 'f', 1));
    painter.drawText(QRect(area.left(), area.bottom() + 2, 60, line), Qt::AlignLeft, QString::number(minX, 'f', 0));
    painter.drawText(QRect(area.right() - 60, area.bottom() + 2, 60, line), Qt::AlignRight,
                     QString::number(maxX, 'f', 0));

    painter.setBrush(colours.highlight());
    painter.setPen(Qt::NoPen);
    for (const QPointF& p : points_) painter.drawEllipse(at(p), 3.5, 3.5);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(colours.text().color(), 1.5));
    painter.drawEllipse(at(points_.back()), 6.0, 6.0);
}

}  // namespace trelvik
