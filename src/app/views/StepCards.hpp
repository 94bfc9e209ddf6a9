#pragma once
// The contents of the assistant's three step cards: where the photos are,
// where duplicates go, and the start. Each reads the model in `refresh()` and
// acts only through the model's operations.
#include <QAbstractButton>
#include <QWidget>

class QCheckBox;

namespace kestrava::app {

class AppModel;
class ElidedLabel;
class FinderIcon;
class PushButton;
class StyledLabel;
class SymbolButton;
class SymbolView;

/// Step 1: the drop zone without sources, else the summary of the chosen
/// folders with their photo count and the include-subfolders checkbox.
class FolderStep : public QWidget {
    Q_OBJECT

  public:
    FolderStep(AppModel& model, QWidget* parent = nullptr);
    void refresh();

  private:
    AppModel& m_model;
    QWidget* m_dropZone;
    PushButton* m_choose;
    QWidget* m_selected;
    SymbolButton* m_add;
    SymbolButton* m_clear;
    FinderIcon* m_icon;
    StyledLabel* m_title;
    StyledLabel* m_detail;
    StyledLabel* m_names;
    StyledLabel* m_error;
    QCheckBox* m_subfolders;
};

/// The automatic destination: a whole row that is one button.
class OptionRow : public QAbstractButton {
    Q_OBJECT

  public:
    explicit OptionRow(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

/// Step 2: the automatic option or the chosen folder, and where the
/// duplicates folder will be.
class DestinationStep : public QWidget {
    Q_OBJECT

  public:
    DestinationStep(AppModel& model, QWidget* parent = nullptr);
    void refresh();

  private:
    AppModel& m_model;
    OptionRow* m_automatic;
    SymbolView* m_automaticMark;
    StyledLabel* m_automaticTitle;
    StyledLabel* m_automaticHint;
    QWidget* m_chosen;
    StyledLabel* m_chosenName;
    ElidedLabel* m_chosenPath;
    PushButton* m_change;
    PushButton* m_chooseOther;
    ElidedLabel* m_pathLine;
};

/// Step 3: what will happen, and the start button.
class RunStep : public QWidget {
    Q_OBJECT

  public:
    RunStep(AppModel& model, QWidget* parent = nullptr);
    void refresh();

  private:
    AppModel& m_model;
    PushButton* m_start;
};

} // namespace kestrava::app
