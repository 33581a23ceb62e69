namespace nw {}
