# Windows program: filled in below.
