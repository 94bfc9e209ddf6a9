// Execution of a plan with its run record, and undo of a logged run.
#include "app/model/AppModel.hpp"

namespace kestrava::app {

// Placeholders until the sorting run is built.
void AppModel::executePlan() {}
void AppModel::undo(const RunRecord&) {}

} // namespace kestrava::app
