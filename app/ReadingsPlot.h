#pragma once
// The Auto-tune dialog's plot (Qt Charts): the current setting's readings
// (dBm, or Hz of error) against the code or pot, each reading a dot joined
// in the order taken, behind them the band the reading must end in, the
// reading the setting ended on ringed, axes scaled to hold every point and
// the band, with round ticks (ui's RoundTicks).

#include <QChartView>
#include <QPointF>
#include <QString>

#include <optional>
#include <vector>

class QAreaSeries;
class QChart;
class QLineSeries;
class QScatterSeries;
class QValueAxis;

namespace trelvik {

class ReadingsPlot : public QChartView {
    Q_OBJECT
public:
    explicit ReadingsPlot(QWidget* parent);

    void Clear(const QString& title);
    void Add(int value, double reading);
    void SetBand(double low, double high);
    void MarkTaken(int value, double reading);
    const std::vector<QPointF>& Points() const { return points_; }
    // The band drawn (low, high), and the point ringed; nothing before they are set.
    const std::optional<QPointF>& Band() const { return band_; }
    const std::optional<QPointF>& Taken() const { return taken_; }
    QValueAxis* CodeAxis() const { return codeAxis_; }
    QValueAxis* ReadingAxis() const { return readingAxis_; }

private:
    void Rescale();

    QChart* chart_;
    QLineSeries* path_;
    QScatterSeries* readings_;
    QScatterSeries* ring_;
    QLineSeries* bandLow_;
    QLineSeries* bandHigh_;
    QAreaSeries* bandArea_;
    QValueAxis* codeAxis_;
    QValueAxis* readingAxis_;
    std::vector<QPointF> points_;
    std::optional<QPointF> band_;  // x low, y high
    std::optional<QPointF> taken_;
};

}  // namespace trelvik
