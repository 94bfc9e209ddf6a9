// Where a face lies in a picture: the box the face detector reports and the
// face quality measures, in pixels of the raster it was found in.
#pragma once

namespace kestrava {

struct FaceRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    friend bool operator==(const FaceRect&, const FaceRect&) = default;
};

} // namespace kestrava
