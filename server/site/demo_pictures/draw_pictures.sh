#!/usr/bin/env bash
# Draws the demo picture site's pictures: flat illustrations of rooms, five
# colour schemes for each of eight rooms, 480x360 JPEG files named
# <room>_<n>.jpg in this folder (or in the folder given as the first argument).
# Needs ImageMagick 6 and the font WenQuanYi Zen Hei. Deterministic output.
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
OUT=$(cd "${1:-$HERE}" && pwd)
CJK=$(fc-match -f '%{file}' 'WenQuanYi Zen Hei')
case "$CJK" in *wqy-zenhei*) ;; *) echo "WenQuanYi Zen Hei not found" >&2; exit 1 ;; esac

# Colour schemes: wall, floor, main furniture, accent, wood.
SCHEMES=(
  "#f3ead8 #c89b6d #6d8fb3 #e4572e #8a5a3b"
  "#e8f1ee #9aa5a0 #3f7d6e #f2b134 #b07c4f"
  "#f6e3e1 #d8c2a6 #b5525c #4a6fa5 #7b4b2a"
  "#e9edf5 #b9a58c #5b5f97 #ffb447 #9c6b43"
  "#fdf6e3 #a3b18a #588157 #d62828 #6f4e37"
)

draw() { # room scheme-index name
  local room=$1 i=$2 name=$3
  read -r WALL FLOOR MAIN ACCENT WOOD <<<"${SCHEMES[$i]}"
  local shift=$((i * 14))
  local mvg
  case $room in
    living) mvg="fill $FLOOR rectangle 0,270 480,360
      fill #bfe3f7 rectangle $((40+shift)),50 $((170+shift)),170 fill none stroke white stroke-width 6 line $((105+shift)),50 $((105+shift)),170 line $((40+shift)),110 $((170+shift)),110 stroke none
      fill $MAIN roundrectangle 190,190 430,280 14,14 fill $MAIN roundrectangle 180,170 220,280 10,10 roundrectangle 400,170 440,280 10,10
      fill $ACCENT circle 260,215 260,230 circle 360,215 360,230
      fill $WOOD rectangle 240,300 380,315 rectangle 250,315 258,345 rectangle 362,315 370,345
      fill $ACCENT rectangle 300,60 380,130 fill $WALL rectangle 308,68 372,122 fill $MAIN polygon 310,120 340,80 370,120" ;;
    bedroom) mvg="fill $FLOOR rectangle 0,280 480,360
      fill $WOOD rectangle $((120+shift)),150 $((360+shift)),200 fill white rectangle $((110+shift)),200 $((370+shift)),285
      fill $MAIN rectangle $((110+shift)),230 $((370+shift)),285 fill $ACCENT roundrectangle $((140+shift)),205 $((210+shift)),230 8,8 roundrectangle $((270+shift)),205 $((340+shift)),230 8,8
      fill #bfe3f7 rectangle 30,60 100,170 fill $WOOD rectangle 400,90 470,285 fill $WALL rectangle 435,95 437,280
      fill $ACCENT circle 60,250 60,262" ;;
    kitchen) mvg="fill $FLOOR rectangle 0,290 480,360
      fill $MAIN rectangle 20,200 460,290 fill #e0e0e0 rectangle 15,190 465,205
      fill $WALL rectangle 40,215 140,280 rectangle 160,215 260,280 rectangle 280,215 380,280
      fill #333333 rectangle $((280+shift/2)),180 $((360+shift/2)),190
      fill $MAIN rectangle 20,40 200,130 rectangle 300,40 460,130 fill #909090 polygon 220,100 280,100 270,40 230,40
      fill $ACCENT circle $((120+shift)),175 $((120+shift)),188" ;;
    bathroom) mvg="fill $FLOOR rectangle 0,0 480,360
      fill $WALL rectangle 10,10 470,280 fill none stroke #d0d0d0 stroke-width 2
      line 10,70 470,70 line 10,130 470,130 line 10,190 470,190 line 10,250 470,250
      line 100,10 100,280 line 200,10 200,280 line 300,10 300,280 line 400,10 400,280 stroke none
      fill white roundrectangle 30,200 260,300 30,30 fill $MAIN rectangle 30,200 260,215
      fill #c8e6f5 roundrectangle $((330+shift/2)),60 $((430+shift/2)),160 20,20 fill white rectangle 330,200 430,225 fill $WOOD rectangle 340,225 420,300
      fill $ACCENT circle 380,190 380,196" ;;
    balcony) mvg="fill #9fd3f0 rectangle 0,0 480,230 fill white circle $((100+shift*2)),70 $((130+shift*2)),70 circle $((150+shift*2)),65 $((175+shift*2)),65
      fill $FLOOR rectangle 0,300 480,360 fill none stroke $MAIN stroke-width 6 line 0,230 480,230 line 0,300 480,300
      line 40,230 40,300 line 100,230 100,300 line 160,230 160,300 line 220,230 220,300 line 280,230 280,300 line 340,230 340,300 line 400,230 400,300 line 460,230 460,300 stroke none
      fill $WOOD rectangle 60,265 110,300 rectangle 360,265 410,300 fill #4f9d4f circle 85,245 85,215 circle 385,245 385,220
      fill $ACCENT circle 240,290 240,302" ;;
    dining) mvg="fill $FLOOR rectangle 0,280 480,360
      fill $WOOD rectangle 120,200 360,215 rectangle 135,215 145,300 rectangle 335,215 345,300
      fill $MAIN rectangle 80,170 110,300 rectangle 370,170 400,300 fill $MAIN rectangle 80,240 130,250 rectangle 350,240 400,250
      fill none stroke #555555 stroke-width 2 line 240,0 240,80 stroke none fill $ACCENT polygon 200,110 280,110 260,80 220,80
      fill white ellipse $((200+shift)),195 25,6 0,360 fill $ACCENT circle 300,190 300,196" ;;
    study) mvg="fill $FLOOR rectangle 0,285 480,360
      fill $WOOD rectangle 20,40 200,285 fill $WALL rectangle 30,50 190,110 rectangle 30,120 190,180 rectangle 30,190 190,275
      fill $MAIN rectangle 40,70 55,110 rectangle 60,80 72,110 rectangle 78,65 90,110 fill $ACCENT rectangle 40,140 52,180 rectangle 56,150 70,180
      fill $WOOD rectangle 240,200 460,215 rectangle 250,215 260,285 rectangle 440,215 450,285
      fill #333333 rectangle $((300+shift/2)),140 $((390+shift/2)),195 fill $MAIN roundrectangle 300,230 360,280 8,8" ;;
    entry) mvg="fill $FLOOR rectangle 0,290 480,360
      fill $WOOD rectangle 170,40 310,290 fill $MAIN rectangle 180,50 300,290 fill $ACCENT circle 285,175 285,183
      fill $WOOD rectangle 330,200 460,290 fill none stroke $WALL stroke-width 2 line 395,205 395,285 stroke none
      fill #c8e6f5 roundrectangle 30,60 130,230 40,40 fill $MAIN rectangle $((40+shift)),270 $((80+shift)),290" ;;
  esac
  convert -size 480x360 "xc:$WALL" -draw "$mvg" \
    -font "$CJK" -pointsize 18 -fill '#00000088' -annotate +12+348 "$name $((i + 1))" \
    -strip -sampling-factor 4:2:0 -quality 82 "$OUT/${room}_$((i + 1)).jpg"
}

for room in living:客厅 bedroom:卧室 kitchen:厨房 bathroom:卫生间 balcony:阳台 dining:餐厅 study:书房 entry:玄关; do
  for i in 0 1 2 3 4; do draw "${room%%:*}" "$i" "${room#*:}"; done
done
