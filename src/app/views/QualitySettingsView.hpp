#pragma once
// The "Ähnlichkeit & Qualität" tab: the similarity threshold, face analysis,
// the four quality weights with their sum and the reset to the standard
// weights, and the ranking rules.
#include "app/views/SettingsForm.hpp"
#include "kit/records/QualityScore.hpp"

#include <vector>

class QCheckBox;
class QLabel;

namespace kestrava::app {

class AppModel;

class QualitySettingsView : public SettingsPage {
    Q_OBJECT

  public:
    explicit QualitySettingsView(AppModel& model, QWidget* parent = nullptr);

    /// The threshold slider moves in half points from 90 to 100; its
    /// positions count half points.
    static constexpr int kThresholdMinimum = 180;
    static constexpr int kThresholdMaximum = 200;
    /// The weight sliders move in steps of 5 points from 0 to 60; their
    /// positions count steps.
    static constexpr int kWeightStep = 5;
    static constexpr int kWeightSteps = 12;

    /// "Summe: " + the sum of the stored weights rounded to a whole number + " Punkte".
    static QString sumLine(const QualityWeights& weights);

  private:
    struct WeightRow {
        double QualityWeights::*field;
        QLabel* value;
        ValueSlider* slider;
    };

    QLayout* weightRow(const QString& label, const QString& name, double QualityWeights::*field);
    /// Shows the model's options; writes nothing, so a stored value between
    /// two steps or outside a slider's range stays as it is.
    void refresh();

    AppModel& m_model;
    QLabel* m_thresholdValue;
    ValueSlider* m_threshold;
    QCheckBox* m_faces;
    std::vector<WeightRow> m_weights;
    QLabel* m_sum;
};

} // namespace kestrava::app
