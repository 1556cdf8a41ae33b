#include <gtest/gtest.h>

#include "EditorTestSupport.h"
#include "Palette.h"

TEST (EditorRender, WritesPictures)
{
    EditorUnderTest t;
    auto image = renderEditor (*t.editor);
    saveRender (image, "editor-1.0");
    EXPECT_EQ (image.getWidth(), 1240);
}
