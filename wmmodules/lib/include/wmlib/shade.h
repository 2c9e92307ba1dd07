#pragma once
// Bevel colours by scaling lightness and saturation, and wildcard matching of names.

// Scales the colour's lightness and saturation in the HLS model by `k` (channels 0 to 65535).
void ScaleColorLightness(unsigned short* red, unsigned short* green, unsigned short* blue,
                         double k);
// A pixel of the scaled colour in the captured colormap (the given pixel when allocation fails).
unsigned long ScalePixelBrightness(unsigned long pixel, double k);
unsigned long DarkenPixel(unsigned long pixel);
unsigned long LightenPixel(unsigned long pixel);

// '*', '?' and backslash escapes; a null pattern matches everything.
int WildcardMatches(const char* pattern, const char* text);
