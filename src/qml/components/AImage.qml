import QtQuick 2.11

Image {
    fillMode: Image.PreserveAspectFit
    smooth: true
    // Mipmaps only where the image is drawn at less than half its size:
    // making them costs the first frame, and smoothing alone looks the
    // same above that.
    mipmap: implicitWidth > 2 * width || implicitHeight > 2 * height
}
