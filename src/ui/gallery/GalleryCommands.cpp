/*
 * Connects the gallery to the main window and carries out the cleaning of the picture cache.
 * LoadGallery prepares the shared catalogue and favourites that gallery pages read, and
 * InstallGallery gives the frame the callbacks that attach a gallery to a page and start the
 * cleaning. The cleaning measures, asks and deletes in that order, with a check for running
 * downloads before the first and the last step.
 */
#include "gallery/GalleryCommands.h"

#include "common/GbkQt.h"
#include "common/Prompt.h"
#include "gallery/CacheCleaner.h"
#include "gallery/Favourites.h"
#include "gallery/GalleryCatalogue.h"
#include "gallery/GalleryPage.h"
#include "gallery/PictureViewer.h"
#include "shell/MainFrame.h"

namespace domivex {

void LoadGallery(const std::string& appFolder) {
  StartLoadingCatalogue(appFolder);
  // The path is joined without a separator, so appFolder must end with one.
  Favourites().LoadFavourites(appFolder + "data/myqdfavo.ini", {});
}

void InstallGallery(CMainFrame* frame) {
  // Both callbacks keep the bare frame pointer and must not be called after the frame is gone.
  frame->SetGalleryAttacher([frame](CBrowserPage* page) { AttachGallery(frame, page); });
  frame->SetPictureCacheCleaner([frame] { CleanPictureCache(frame, frame->AppFolder()); });
}

void CleanPictureCache(QWidget* parent, const std::string& appFolder) {
  if (CPictureViewer::RunningWorkers() > 0) {
    Prompt().Warn(parent, QStringLiteral("效果图正在下载，请等下载完成后再清理图片缓存。"));
    return;
  }
  const CacheUsage usage = MeasureCaches(appFolder);
  if (usage.files == 0) {
    Prompt().Warn(parent, QStringLiteral("图片缓存是空的，不需要清理。"));
    return;
  }
  const QString question = QStringLiteral("图片缓存(imgsave、inisave、temp)共有 %1 个文件，%2。\n"
                                          "清理后再看这些效果图需要重新下载。确定清理吗？")
                               .arg(usage.files)
                               .arg(QString::fromStdString(FormatBytes(usage.bytes)));
  if (Prompt().AskYesNo(parent, question) != Answer::Yes) return;
  // A viewer may have started while the question was open.
  if (CPictureViewer::RunningWorkers() > 0) {
    Prompt().Warn(parent, QStringLiteral("效果图正在下载，请等下载完成后再清理图片缓存。"));
    return;
  }
  const CacheUsage removed = EmptyCaches(appFolder);
  // The figures come from the deletion itself and can differ from those in the question.
  Prompt().Inform(parent, QStringLiteral("已清理 %1 个文件，%2。")
                            .arg(removed.files)
                            .arg(QString::fromStdString(FormatBytes(removed.bytes))));
}

}  // namespace domivex
