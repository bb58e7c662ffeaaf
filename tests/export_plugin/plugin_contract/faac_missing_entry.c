/* A FAAC library that lacks faacEncClose: the plug-in must refuse it. */
int faacEncGetVersion(void) {
    return 0;
}
int faacEncGetCurrentConfiguration(void) {
    return 0;
}
int faacEncSetConfiguration(void) {
    return 0;
}
int faacEncOpen(void) {
    return 0;
}
int faacEncGetDecoderSpecificInfo(void) {
    return 0;
}
int faacEncEncode(void) {
    return 0;
}
