// Handlers of the folder commands. Folder jobs are not built yet: these
// commands are accepted and do nothing, except that add_folder applies a
// configuration it carries, as every command that opens something does.
#include "controller/UploaderNat.h"

void UploaderNat::onAddFolder(Json::Value& message) { onInit(message); }
void UploaderNat::onCheckFolder(Json::Value&) {}
void UploaderNat::onPostFolder(Json::Value&) {}
void UploaderNat::onUpdateFolder(Json::Value&) {}
void UploaderNat::onDelFolder(Json::Value&) {}
void UploaderNat::onScanFolder(Json::Value&) {}
