#!/usr/bin/env bash
# Renders Warolin's icon and pictures from their drawings in this directory:
#   warolin.svg            -> icons/warolin-{16,32,48,64,128,256}.png, the theme icons
#   warolin.svg (VGA)      -> warolin-32.png and MAINICON.ico, 32 x 32 in the
#                             16 colours of the VGA palette
#   warolin.svg            -> about.png, 105 x 105, for the About box
#   pictures/src/NAME-WxH.svg -> pictures/NAME.png in W x H pixels
# Needs rsvg-convert (librsvg2-bin), ImageMagick 6 or 7 and icotool (icoutils).
# Run it again after changing a drawing and commit what it writes.
set -euo pipefail
shopt -s nullglob
cd "$(dirname "$0")"

if command -v magick >/dev/null 2>&1; then
  im=(magick)
elif command -v convert-im6.q16 >/dev/null 2>&1; then
  im=(convert-im6.q16)
else
  im=(convert)
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Every picture is written without timestamps or other chunks that change
# from run to run, so that an unchanged drawing gives an unchanged file.
strip=(-strip -define png:exclude-chunks=date,time)

render() { # svg width height out
  rsvg-convert -w "$2" -h "$3" "$1" -o "$work/render.png"
  "${im[@]}" "$work/render.png" "${strip[@]}" "PNG32:$4"
}

# --- scalable icon in the usual theme sizes --------------------------------
for n in 16 32 48 64 128 256; do
  render warolin.svg "$n" "$n" "icons/warolin-$n.png"
done

# --- the 16-colour icon ------------------------------------------------------
# The drawing's colours, each swapped for the VGA colour it stands for, and
# edges without anti-aliasing so that no mixed colour arises.
sed -e 's/#232330/#000000/g' -e 's/#c9962c/#808000/g' -e 's/#aeb6c2/#c0c0c0/g' \
    -e 's/#7c8594/#808080/g' -e 's/#f4c542/#ffff00/g' -e 's/#fbe08a/#ffff00/g' \
    -e 's/#2f9e44/#008000/g' -e 's/#8f99a6/#808080/g' -e 's/#c8ced6/#c0c0c0/g' \
    -e 's/<svg /<svg shape-rendering="crispEdges" /' \
    warolin.svg >"$work/vga.svg"
rsvg-convert -w 32 -h 32 "$work/vga.svg" -o "$work/vga.png"

# The VGA palette: black, maroon, green, olive, navy, purple, teal, silver,
# grey, red, lime, yellow, blue, fuchsia, aqua, white.
vga=(000000 800000 008000 808000 000080 800080 008080 c0c0c0
     808080 ff0000 00ff00 ffff00 0000ff ff00ff 00ffff ffffff)
palette=()
for c in "${vga[@]}"; do palette+=("xc:#$c"); done
"${im[@]}" -size 1x1 "${palette[@]}" +append "$work/vga-palette.png"

# Map every pixel to its nearest VGA colour without dithering, and make each
# pixel either opaque or transparent, as a 16-colour icon has no partial alpha.
"${im[@]}" "$work/vga.png" \
  \( +clone -alpha extract -threshold 50% \) \
  \( -clone 0 -alpha off +dither -remap "$work/vga-palette.png" \) \
  -delete 0 +swap -alpha off -compose copy_opacity -composite \
  "${strip[@]}" "PNG8:warolin-32.png"
icotool -c -b 4 -o MAINICON.ico warolin-32.png

# --- About box picture ------------------------------------------------------
render about.svg 105 105 about.png

# --- button pictures --------------------------------------------------------
for svg in pictures/src/*.svg; do
  base=$(basename "$svg" .svg)  # NAME-WxH
  name=${base%-*}
  size=${base##*-}
  render "$svg" "${size%x*}" "${size#*x}" "pictures/$name.png"
done
