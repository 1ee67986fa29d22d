// Handlers of the folder commands. Folder jobs are not built yet: these
// commands are accepted and do nothing, except that add_folder applies a
// configuration it carries where the host runs init first.
#include "controller/PageController.h"

void PageController::onAddFolder(Json::Value& message) { initFirst(message); }
void PageController::onCheckFolder(Json::Value&) {}
void PageController::onPostFolder(Json::Value&) {}
void PageController::onUpdateFolder(Json::Value&) {}
void PageController::onDelFolder(Json::Value&) {}
void PageController::onScanFolder(Json::Value&) {}
