// Handlers of the pickers and of the clipboard's file list.
#include "controller/UploaderNat.h"

void UploaderNat::onOpenFiles(Json::Value&) {}
void UploaderNat::onOpenFolders(Json::Value&) {}
void UploaderNat::onPasteFiles(Json::Value&) {}
