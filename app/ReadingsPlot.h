#pragma once
// The Auto-tune dialog's plot (Qt Charts): the current setting's readings
// (dBm, or Hz of error) against the code or pot, each reading a dot joined
// in the order taken, the one taken last ringed, axes scaled to hold every
// point.

#include <QChartView>
#include <QPointF>
#include <QString>

#include <vector>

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
    const std::vector<QPointF>& Points() const { return points_; }

private:
    void Rescale();

    QChart* chart_;
    QLineSeries* path_;
    QScatterSeries* readings_;
    QScatterSeries* last_;
    QValueAxis* codeAxis_;
    QValueAxis* readingAxis_;
    std::vector<QPointF> points_;
};

}  // namespace trelvik
