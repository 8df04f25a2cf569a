#pragma once
// The gallery's place in the main program: what start-up loads, the gallery
// tab, and the tools menu's picture-cache cleaning.
#include <string>

class QWidget;

namespace domivex {

class CMainFrame;

// Start-up: the catalogue from data/main.htm and the favourites file.
void LoadGallery(const std::string& appFolder);
// Makes the frame's gallery tabs (start-up, plan list link) gallery pages.
void InstallGallery(CMainFrame* frame);
// "清理图片缓存": shows what imgsave/, inisave/ and temp/ hold and, after a
// question, empties them; refused while a viewer is downloading.
void CleanPictureCache(QWidget* parent, const std::string& appFolder);

}  // namespace domivex
