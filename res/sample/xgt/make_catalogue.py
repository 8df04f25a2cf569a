#!/usr/bin/env python3
"""Writes the sample gallery catalogue: gallery_list.txt (plain) and
gallery_list_p.txt (scrambled with the catalogue key), GBK, one album per line:
title TAB address TAB category words. Albums point at qdserver's demo picture
site. Deterministic: running it again gives the same bytes."""
import os

KEY = b"Dx7Kq2Lm9Rt4Vb8Nc3Hs6"  # CatalogueFileKey
SITE = "http://127.0.0.1:8360"
HERE = os.path.dirname(os.path.abspath(__file__))

# room → (demo album address, words)
ROOMS = [
    ("客厅", SITE + "/tuku/case/1.html", "客厅 沙发 电视墙"),
    ("卧室", SITE + "/tuku/case/2.html", "卧室 床 衣柜"),
    ("书房", SITE + "/tuku/case/3.html", "书房 书柜 书桌"),
    ("厨房", SITE + "/tuku-div/album/4.html", "厨房 橱柜 吊柜"),
    ("卫生间", SITE + "/tuku-div/album/5.html", "卫生间 浴室 浴缸"),
    ("餐厅", SITE + "/tuku-div/album/6.html", "餐厅 餐桌 吊灯"),
    ("阳台", SITE + "/tuku-num/pic/7.html", "阳台 绿植 花园"),
    ("玄关", SITE + "/tuku-num/pic/8.html", "玄关 鞋柜 入户"),
    ("儿童房", SITE + "/tuku/case/2.html", "儿童房 卧室 床"),
    ("衣帽间", SITE + "/tuku-num/pic/8.html", "衣帽间 衣柜 收纳"),
]
STYLES = ["现代简约", "北欧", "新中式", "欧式", "美式乡村", "日式", "地中海", "工业风", "田园", "轻奢",
          "小户型", "复式", "loft"]
SUFFIXES = ["装修效果图", "设计效果图", "实景图", "装修图片"]


def albums():
    n = 0
    for style in STYLES:
        for room, address, words in ROOMS:
            for suffix in SUFFIXES[: 2 + (n % 3)]:
                n += 1
                yield f"{style}{room}{suffix}", address, f"{words} {style}"


def main():
    all_albums = list(albums())
    plain = all_albums[: len(all_albums) * 3 // 5]
    scrambled = all_albums[len(plain):]
    def text(rows):
        return "".join(f"{t}\t{a}\t{w}\r\n" for t, a, w in rows).encode("gbk")
    with open(os.path.join(HERE, "gallery_list.txt"), "wb") as f:
        f.write(text(plain))
    data = text(scrambled)
    with open(os.path.join(HERE, "gallery_list_p.txt"), "wb") as f:
        f.write(bytes(b ^ KEY[i % len(KEY)] for i, b in enumerate(data)))
    print(len(plain), "plain,", len(scrambled), "scrambled")


main()
