#include "app/ReadingsPlot.h"

#include <QAreaSeries>
#include <QChart>
#include <QLineSeries>
#include <QScatterSeries>
#include <QValueAxis>

#include <algorithm>

#include "ui/AutotuneDialog.h"

namespace trelvik {

namespace {

// At most this many ticks on an axis: labels that stay apart in the plot's width.
constexpr int kMostTicks = 7;

void SetTicks(QValueAxis* axis, const AxisTicks& ticks)
{
    axis->setRange(ticks.first, ticks.last);
    axis->setTickCount(ticks.count);
    axis->setLabelFormat(QStringLiteral("%.") + QString::number(ticks.decimals) + QStringLiteral("f"));
}

}  // namespace

ReadingsPlot::ReadingsPlot(QWidget* parent)
    // Made with its chart: a view made without one makes a chart of its own,
    // which setChart() would release, not delete.
    : QChartView(new QChart, parent),
      chart_(chart()),
      path_(new QLineSeries),
      readings_(new QScatterSeries),
      ring_(new QScatterSeries),
      // The area drawn between them does not own its edges: the view does.
      bandLow_(new QLineSeries(this)),
      bandHigh_(new QLineSeries(this)),
      codeAxis_(new QValueAxis),
      readingAxis_(new QValueAxis)
{
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QStringLiteral("Readings against code"));
    setRenderHint(QPainter::Antialiasing);
    chart_->legend()->hide();
    chart_->setMargins(QMargins(2, 2, 2, 2));
    chart_->setBackgroundRoundness(0);
    // The band, behind the readings.
    bandArea_ = new QAreaSeries(bandHigh_, bandLow_);
    QColor fill = palette().highlight().color();
    fill.setAlpha(50);
    bandArea_->setColor(fill);
    bandArea_->setBorderColor(fill.darker());
    readings_->setMarkerSize(7.0);
    ring_->setMarkerSize(13.0);
    ring_->setColor(Qt::transparent);
    ring_->setBorderColor(palette().text().color());
    for (QAbstractSeries* series : {static_cast<QAbstractSeries*>(bandArea_), static_cast<QAbstractSeries*>(path_),
                                    static_cast<QAbstractSeries*>(readings_), static_cast<QAbstractSeries*>(ring_)}) {
        chart_->addSeries(series);
    }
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
    band_.reset();
    taken_.reset();
    path_->clear();
    readings_->clear();
    ring_->clear();
    Rescale();
}

void ReadingsPlot::Add(int value, double reading)
{
    const QPointF point(value, reading);
    points_.push_back(point);
    path_->append(point);
    readings_->append(point);
    Rescale();
}

void ReadingsPlot::SetBand(double low, double high)
{
    band_ = QPointF(low, high);
    Rescale();
}

void ReadingsPlot::MarkTaken(int value, double reading)
{
    taken_ = QPointF(value, reading);
    ring_->replace(QList<QPointF>{*taken_});
    Rescale();
}

void ReadingsPlot::Rescale()
{
    double minX = 0.0, maxX = 63.0, minY = 0.0, maxY = 1.0;
    if (!points_.empty()) {
        minX = maxX = points_.front().x();
        minY = maxY = points_.front().y();
        for (const QPointF& p : points_) {
            minX = std::min(minX, p.x());
            maxX = std::max(maxX, p.x());
            minY = std::min(minY, p.y());
            maxY = std::max(maxY, p.y());
        }
        // Room beside the outer points, and whole codes between the ticks.
        minX -= 1.0;
        maxX += 1.0;
        if (maxX - minX < kMostTicks - 1) {
            const double middle = (minX + maxX) / 2.0;
            minX = middle - (kMostTicks - 1) / 2.0;
            maxX = middle + (kMostTicks - 1) / 2.0;
        }
    }
    if (band_) {
        if (points_.empty()) {
            minY = band_->x();
            maxY = band_->y();
        }
        minY = std::min(minY, band_->x());
        maxY = std::max(maxY, band_->y());
    }
    const double marginY = (maxY - minY) * 0.05;
    const AxisTicks x = RoundTicks(minX, maxX, kMostTicks);
    const AxisTicks y = RoundTicks(minY - marginY, maxY + marginY, kMostTicks);
    SetTicks(codeAxis_, x);
    SetTicks(readingAxis_, y);
    // The band spans the whole code axis.
    if (band_) {
        bandLow_->replace(QList<QPointF>{{x.first, band_->x()}, {x.last, band_->x()}});
        bandHigh_->replace(QList<QPointF>{{x.first, band_->y()}, {x.last, band_->y()}});
    } else {
        bandLow_->clear();
        bandHigh_->clear();
    }
}

}  // namespace trelvik
