# The plug-in identity that both deliverables (VST3 module and standalone application) are built with.
# The maker's web address lives here and nowhere else: the build hands it to JUCE, which publishes it
# in the VST3 factory and as JucePlugin_ManufacturerWebsite for the editor's link.
set(MELODROSSELUNG_PRODUCT_NAME "Melodrosselung")
set(MELODROSSELUNG_COMPANY_NAME "Dovra Sorn")
set(MELODROSSELUNG_WEBSITE "https://example.org/")
set(MELODROSSELUNG_MANUFACTURER_CODE Dovk)
set(MELODROSSELUNG_PLUGIN_CODE Mdrs)
set(MELODROSSELUNG_VERSION 1.0.5)
set(MELODROSSELUNG_VST3_CATEGORIES Fx "Pitch Shift")
