/*
 * Defines the gallery's wording as GBK strings that other code fetches by calling the name, as in
 * ViewPictures(). Some are more than labels: NextPageLink is searched for in fetched pages to find
 * their page count, and the two about: addresses stand in for empty configuration values.
 */
#pragma once
// The gallery's own texts, GBK.
#include "common/Gbk.h"

namespace domivex::gallerytext {

// These are GBK bytes, so compare them only with GBK text, such as a page after NormaliseCharset.
DOMIVEX_GBK_TEXT(ViewPictures, "浏览图片")
DOMIVEX_GBK_TEXT(AddFavourite, "加入收藏")
DOMIVEX_GBK_TEXT(DeleteFavourite, "删除收藏")
DOMIVEX_GBK_TEXT(AlbumsColumn, "效果图列表")
DOMIVEX_GBK_TEXT(FavouritesColumn, "我的收藏效果图")
DOMIVEX_GBK_TEXT(GalleryTitle, "装修效果图")
DOMIVEX_GBK_TEXT(GalleryDefaultUrl, "about:装修效果图")
DOMIVEX_GBK_TEXT(LoadingPageUrl, "about:<center><font color=red>图片加载中...</font></center>")
DOMIVEX_GBK_TEXT(SearchHint, "输入搜索关键字,多个条件用空格分隔")
DOMIVEX_GBK_TEXT(HintSearch, "客厅")
DOMIVEX_GBK_TEXT(EnterSearchText, "请输入搜索关键字")
DOMIVEX_GBK_TEXT(NoMatches, "没有找到符合“%1”的效果图，请换个关键字试试。")
DOMIVEX_GBK_TEXT(FavouriteAdded, "加入收藏成功.")
DOMIVEX_GBK_TEXT(FavouriteDeleted, "删除收藏项目完成.")
DOMIVEX_GBK_TEXT(DataDeleted, "删除数据完成.")
DOMIVEX_GBK_TEXT(FavouritesNotSaved, "收藏夹文件无法保存(文件夹只读或磁盘已满)，这次的更改只保留到程序退出。")
DOMIVEX_GBK_TEXT(ViewerTitlePrefix, "[效果图]")
DOMIVEX_GBK_TEXT(FitSize, "自适应大小")
DOMIVEX_GBK_TEXT(OwnSize, "原图大小显示")
DOMIVEX_GBK_TEXT(Previous, "上一张图")
DOMIVEX_GBK_TEXT(Next, "下一张图")
DOMIVEX_GBK_TEXT(DeleteData, "删除数据")
DOMIVEX_GBK_TEXT(DownloadAgain, "重新下载")
DOMIVEX_GBK_TEXT(NextPageLink, "下一页</a>")

}  // namespace domivex::gallerytext
