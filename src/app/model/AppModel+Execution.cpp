// Execution of a plan with its run record, and undo of a logged run.
#include "app/model/AppModel.hpp"

namespace kestrava::app {} // namespace kestrava::app
