#include "app/ReadingsPlot.h"

#include <QChart>
#include <QLineSeries>
#include <QScatterSeries>
#include <QValueAxis>

#include <algorithm>

namespace trelvik {

ReadingsPlot::ReadingsPlot(QWidget* parent)
    // Made with its chart: a view made without one makes a chart of its own,
    // which setChart() would release, not delete.
    : QChartView(new QChart, parent),
      chart_(chart()),
      path_(new QLineSeries),
      readings_(new QScatterSeries),
      last_(new QScatterSeries),
      codeAxis_(new QValueAxis),
      readingAxis_(new QValueAxis)
{
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QStringLiteral("Readings against code"));
    setRenderHint(QPainter::Antialiasing);
    chart_->legend()->hide();
    chart_->setMargins(QMargins(2, 2, 2, 2));
    chart_->setBackgroundRoundness(0);
    readings_->setMarkerSize(7.0);
    last_->setMarkerSize(13.0);
    last_->setColor(Qt::transparent);
    last_->setBorderColor(palette().text().color());
    for (QAbstractSeries* series : {static_cast<QAbstractSeries*>(path_), static_cast<QAbstractSeries*>(readings_),
                                    static_cast<QAbstractSeries*>(last_)}) {
        chart_->addSeries(series);
    }
    codeAxis_->setLabelFormat(QStringLiteral("%d"));
    readingAxis_->setLabelFormat(QStringLiteral("%.1f"));
    chart_->addAxis(codeAxis_, Qt::AlignBottom);
    chart_->addAxis(readingAxis_, Qt::AlignLeft);
    for (QAbstractSeries* series : chart_->series()) {
        series->attachAxis(codeAxis_);
        series->attachAxis(readingAxis_);
    }
    // The view owns the chart, and the chart its series and axes.
    Rescale();
}

void ReadingsPlot::Clear(const QString& title)
{
    chart_->setTitle(title);
    points_.clear();
    path_->clear();
    readings_->clear();
    last_->clear();
    Rescale();
}

void ReadingsPlot::Add(int value, double reading)
{
    const QPointF point(value, reading);
    points_.push_back(point);
    path_->append(point);
    readings_->append(point);
    last_->replace(QList<QPointF>{point});
    Rescale();
}

void ReadingsPlot::Rescale()
{
    if (points_.empty()) {
        codeAxis_->setRange(0, 63);
        readingAxis_->setRange(0, 1);
        return;
    }
    double minX = points_.front().x(), maxX = minX, minY = points_.front().y(), maxY = minY;
    for (const QPointF& p : points_) {
        minX = std::min(minX, p.x());
        maxX = std::max(maxX, p.x());
        minY = std::min(minY, p.y());
        maxY = std::max(maxY, p.y());
    }
    const double marginY = std::max(0.5, (maxY - minY) * 0.1);
    codeAxis_->setRange(minX - 2.0, maxX + 2.0);
    readingAxis_->setRange(minY - marginY, maxY + marginY);
}

}  // namespace trelvik
