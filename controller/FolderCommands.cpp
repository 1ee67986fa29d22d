// Handlers of the folder commands. post_folder starts the upload pass of a
// folder job; the others are accepted and do nothing yet, except that
// add_folder applies a configuration it carries, as every command that
// opens something does.
#include "controller/UploaderNat.h"

#include "component/FolderData/FolderData.h"

void UploaderNat::onAddFolder(Json::Value& message) { onInit(message); }
void UploaderNat::onCheckFolder(Json::Value&) {}
void UploaderNat::onPostFolder(Json::Value& message) {
  auto folder = std::make_shared<FolderData>();
  folder->fromJson(message);
  // An id that could point the database's name into another folder.
  if (!folder->hasSafeId()) return;
  registry_.postFolder(folder);
}
void UploaderNat::onUpdateFolder(Json::Value&) {}
void UploaderNat::onDelFolder(Json::Value&) {}
void UploaderNat::onScanFolder(Json::Value&) {}
