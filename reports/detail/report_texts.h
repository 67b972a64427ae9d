/*
 * Supplies the wording that the block renderers join into report text. Some constants are
 * patterns, whose placeholders take the caller's arguments strictly from left to right whatever
 * their letter; others are appended as they stand. Changing the number or order of placeholders
 * therefore means changing the call as well, and the compiler will not notice a mismatch. Line
 * breaks belong to the wording: where a constant has none at its end, the renderer adds it or
 * continues the line.
 */
#pragma once

// The standard report's fixed Russian texts, copied mechanically from the product's
// wording: dashes, guillemets and double spaces are deliberate. "%d", "%s" and
// "%.1f" are filled by fillPattern; "%%" prints a percent sign.

#include <string_view>

namespace orv::report_texts {

inline constexpr std::string_view kSummaryHeading = "Краткое резюме аудита\n";
// Takes the counts from the most to the least severe, in the same order as the call in
// renderSummaryBlock.
inline constexpr std::string_view kSummaryCounts =
    "Найдено проблем: critical — %d, high — %d, medium — %d, low — %d, info — %d.\n";
// The leading line break leaves a blank line after the counts; it is printed only when a critical
// or high issue exists.
inline constexpr std::string_view kSummaryPriorityHeading = "\nПриоритетные исправления:\n";
// Takes title, count and advice. It has no line end because the summary and the issue block space
// it differently.
inline constexpr std::string_view kIssueLine = "%s — %d URL. %s";
inline constexpr std::string_view kUniquenessHeading = "Контент сайта\n";
// The first percent sign after the figure is doubled because this text is a pattern: 72.5 prints
// as "72.5%". The 90 is fixed wording, not read from the template's condition.
inline constexpr std::string_view kUniquenessFigure =
    "Уникальность текста на сайте составляет %.1f%%, что ниже рекомендуемого значения 90%%.\n\n";
inline constexpr std::string_view kUniquenessScreenshot =
    "[[SCREENSHOT:Место для скриншота проверки уникальности контента]]\n\n";
// Appended directly, not as a pattern, so the sign in "100%" is written once.
inline constexpr std::string_view kUniquenessAbout =
    "Уникальность – это процентное соотношение материала, не имеющего совпадений с другими публикациями в Интернете. "
    "Значение, близкое к 100% – это показатель того, что на сайте используется оригинальный контент, который не был "
    "взят из других ресурсов. Яндекс и Google это ценят, поэтому страницы с уникальными текстами имеют больше шансов "
    "получить хорошие позиции в поисковой выдаче.\n";
inline constexpr std::string_view kUniquenessWhy =
    "Уникальный контент – это обязательное условие успешного продвижения любого сайта. Простое копирование текстовой "
    "информации не только бесполезно, но и чревато санкциями поисковых систем.\n\n";
inline constexpr std::string_view kUniquenessAdvice =
    "В данном случае стоит написать уникальный контент, с учетом ключевых к продвижению слов\n\n";
// Shared by the capped lists; the number is what was left out, not the total.
inline constexpr std::string_view kMoreLine = "...и ещё %d\n";
inline constexpr std::string_view kRobotsHeading = "Индексация сайта - robots.txt\n";
// Ends in a space, and the sentences about a missing or invalid file begin with one, so the
// address fits between them without extra spacing.
inline constexpr std::string_view kOnSite = "На сайте ";
inline constexpr std::string_view kRobotsMissing = " файл robots.txt отсутствует.\n";
inline constexpr std::string_view kRobotsInvalid = " файл robots.txt составлен некорректно.\n";
inline constexpr std::string_view kRobotsAbout =
    "Robots.txt - представляет собой текстовый файл, который находится в корне сайта и нацелен на то, чтобы закрывать "
    "разделы вашего интернет ресурса от индексирования поисковой системой. Если этого не сделать, то в частности, "
    "Яндекс, индексирует все разделы сайта, таким образом, будут создаваться дубли страниц, следовательно, поисковая "
    "система определяет уникальный контент как неуникальный, и следствие – бан Яндекса. Поэтому настоятельно "
    "рекомендуем создать себе такой файл.\n\n";
inline constexpr std::string_view kSitemapHeading = "Индексация сайта - sitemap.xml\n";
inline constexpr std::string_view kSitemapMissing = " файл sitemap.xml не найден или не содержит URL.\n";
inline constexpr std::string_view kSitemapName = "Sitemap.xml -  можно перевести как Карта Сайта.\n";
inline constexpr std::string_view kSitemapAbout =
    "Sitemaps — XML-файлы с информацией для поисковых систем (таких как Google, Яндекс) о страницах веб-сайта, которые "
    "подлежат индексации. Sitemaps могут помочь поисковикам определить местонахождение страниц сайта, время их "
    "последнего обновления, частоту обновления и важность относительно других страниц сайта для того, чтобы поисковая "
    "машина смогла более разумно индексировать сайт.\n\n";
inline constexpr std::string_view kStatus404 = "На сайте обнаружены страницы с 404 ошибкой: %d\n\n";
// Takes the status first and the page count second: 301 and 12 report twelve pages with status
// 301. Both are %d, so swapped arguments would still print.
inline constexpr std::string_view kStatusRedirect =
    "На сайте обнаружены страницы со статусом %d в количестве %d страниц:\n\n";
// Without a line end, since appendDupeSection adds one after the heading and a blank line after
// the count sentence.
inline constexpr std::string_view kDupeTitleHeading = "Дублированный тэг title";
inline constexpr std::string_view kDupeTitleFormat =
    "На сайте найден дублированный тэг «title» в количестве %d страниц:";
// The three parts form one paragraph with line breaks inside its sentences, so they must be
// appended together and in order.
inline constexpr std::string_view kDupeTitleAbout1 =
    "Мета тег Title — это заголовок страницы в браузере, который отображается в выдаче поисковых систем. Мета тег\n";
inline constexpr std::string_view kDupeTitleAbout2 =
    "Тайтл учитывается поисковой системой при ранжирование сайтов, считается основным показателем определения\n";
inline constexpr std::string_view kDupeTitleAbout3 = "релевантности страницы к поисковым запросам.\n\n";
inline constexpr std::string_view kDupeDescHeading = "Дублированный тэг description";
inline constexpr std::string_view kDupeDescFormat =
    "На сайте найден дублированный тэг «description» в количестве %d страниц:";
// The same words as kDupeDescHeading but with a line end, because this one is appended directly
// for pages that have no description.
inline constexpr std::string_view kNoDescHeading = "Дублированный тэг description\n";
inline constexpr std::string_view kNoDescCount =
    "На сайте найдено %d страниц без заполненного метатега description:\n\n";
// Four parts of one paragraph, used after both the duplicated and the missing description lists.
inline constexpr std::string_view kDupeDescAbout1 =
    "Мета тег description - краткое описание страницы сайта в браузере, которое отображается под мета-тегом title в\n";
inline constexpr std::string_view kDupeDescAbout2 =
    "выдаче поисковых систем, но на странице сайта он не виден посетителям. Учитывается поисковыми машинами для\n";
inline constexpr std::string_view kDupeDescAbout3 =
    "определения содержания страницы с целью использования алгоритмом в распределении сайтов в результатах\n";
inline constexpr std::string_view kDupeDescAbout4 = "поиска.\n\n";
inline constexpr std::string_view kExternalHeading = "Исходящие ссылки с домена\n";
inline constexpr std::string_view kExternalIntro = "На сайте найдены исходящие ссылки с домена:\n\n";
inline constexpr std::string_view kExternalAbout =
    "Исходящие ссылки опасны тем, что из-за них уменьшается тИЦ и PR Вашего сайта. Помимо этого, нетематические ссылки "
    "приводят к пессимизации ссылающегося ресурса (Вашего сайта) и снижению траста, если его тема отличается от темы "
    "сайта, куда идут ссылки, поэтому ненужные исходящие ссылки нужно обязательно удалять, либо закрывать от "
    "индексации.\n\n";
// Has no line end because a block's own title may take its place, and the renderer ends the line
// for either.
inline constexpr std::string_view kImagesHeading = "Изображения без alt";
inline constexpr std::string_view kImagesIntro = "На сайте найдены изображения без заполненного атрибута alt:\n\n";
// Takes the page address, then its number of images without alt.
inline constexpr std::string_view kImagesLine = "%s — %d изображений без alt\n";
// Printed above each device's scores, so it appears twice when both mobile and desktop need work.
inline constexpr std::string_view kSpeedHeading = "Оптимизация сайта по скорости загрузки\n";
inline constexpr std::string_view kSpeedMobile =
    "Сайт не оптимизирован по скорости загрузки для мобильных устройств:\n";
// Opening, scores and closing are joined without spaces into one marker.
inline constexpr std::string_view kSpeedScoresOpen = "[[PAGESPEED_SCORES:";
// The order is performance, accessibility, best practices, SEO; the numbers carry no labels, so
// only their position tells them apart.
inline constexpr std::string_view kSpeedScores = "%d|%d|%d|%d";
inline constexpr std::string_view kSpeedScoresClose = "]]";
inline constexpr std::string_view kSpeedDesktop = "Сайт не оптимизирован для десктопных устройств:\n";
// Ends in a space because the trimmed error text follows on the same line.
inline constexpr std::string_view kSpeedError = "PageSpeed не вернул данные: ";
// The lines of this list each carry their own line break, as the renderer joins them without a
// separator.
inline constexpr std::string_view kWorksHeading = "Список необходимых работ:\n";
inline constexpr std::string_view kWorkWebmaster = "Добавление сайта в панели вебмастера\n";
inline constexpr std::string_view kWorkUniqueness = "Написание уникального seo контента\n";
inline constexpr std::string_view kWorkRobots = "Корректное составление файла robots.txt\n";
// Used only when the sitemap was actually read and found wanting, in step with the sitemap block,
// which gives no advice on an unread one.
inline constexpr std::string_view kWorkSitemap = "Обновление файла sitemap.xml\n";
inline constexpr std::string_view kWorkExternal = "Устранение исходящих ссылок\n";
inline constexpr std::string_view kWork404 = "Устранение страниц с ошибкой 404\n";
// One line stands for both 301 and 302, printed once even when both occur.
inline constexpr std::string_view kWorkRedirects = "Проверка и корректировка редиректов\n";
inline constexpr std::string_view kWorkTitles = "Устранение дубликатов метатега title\n";
// Covers duplicated as well as missing descriptions.
inline constexpr std::string_view kWorkDescriptions = "Написание метатега description\n";
inline constexpr std::string_view kWorkSpeed = "Оптимизация скорости загрузки сайта\n";

// The template store's defaults.
inline constexpr std::string_view kNewTemplateName = "Новый шаблон";
// Begins with a space, so it can be put straight after a name.
inline constexpr std::string_view kCopySuffix = " - копия";
inline constexpr std::string_view kCopyDescription = "Пользовательская копия шаблона.";

// The page of the preview's sample audit.
inline constexpr std::string_view kSampleTitle = "Главная";
inline constexpr std::string_view kSampleDescription = "Описание страницы";

} // namespace orv::report_texts
