// The preview of one copy, shared by the cards and the peek view. Text
// renderers load on first use; until they arrive the text shows plain.
import {
  File,
  FileArchive,
  FileAudio,
  FileCode,
  FileImage,
  FileSpreadsheet,
  FileText,
  FileVideo,
  type LucideIcon,
} from "lucide-react";
import { lazy, Suspense, useMemo, type MouseEvent, type ReactNode } from "react";
import { richItemPreview, type FormatRegistry } from "../../formats";
import { clipboardCatalog } from "../../i18n/clipboard";
import { useTranslator } from "../../i18n/react";
import { uikitCatalog } from "../../i18n/uikit";
import { fencedBlock, isAssetId } from "../../lib/item";
import { isLink, type RichClipboardContent, type RichItem } from "../../model";
import { fileIconKind, FILES_SHOWN, formatSize, previewFiles, thumbnailFile, totalSize, type FileIconKind, type PreviewFile } from "./files";
import { imageSource } from "./image-source";
import { LinkPreviewCard } from "./link-preview";
import { codePointPrefix } from "./text-limit";
import { PREVIEW_FAILED, useAssetUrls } from "./use-asset-urls";

const CodeView = lazy(() => import("./code-view"));
const MathView = lazy(() => import("./math-view"));
const MarkdownView = lazy(() => import("./markdown-view"));

export interface ItemPreviewProps {
  registry: FormatRegistry;
  itemId: string;
  text?: string | null;
  image?: string | null;
  richContent?: RichClipboardContent | null;
  description?: string | null;
  ocr?: readonly string[] | null;
  files?: unknown;
  contentType?: string | null;
  subType?: string | null;
  isLoading?: boolean;
  showStatus?: boolean;
  linkPreviews?: boolean;
}

// Links inside a preview are shown, never followed.
function holdLinks(event: MouseEvent<HTMLElement>) {
  const target = event.target as Element | null;
  if (target?.closest?.("a")) event.preventDefault();
}

export function ItemPreview(props: ItemPreviewProps) {
  const files = previewFiles(props.files);
  let body: ReactNode;
  if (files.length > 0) body = <FilesView itemId={props.itemId} files={files} />;
  else if (props.richContent && (props.richContent.items?.length ?? 0) > 0) body = <RichView {...props} rich={props.richContent} />;
  else body = <PlainStack {...props} />;
  return (
    <div className="item-preview" onClick={holdLinks} onAuxClick={holdLinks} data-preview="">
      {body}
      {files.length > 0 || props.richContent ? <Extras ocr={props.ocr} description={props.description} /> : null}
    </div>
  );
}

function PlainStack(props: ItemPreviewProps) {
  const t = useTranslator(clipboardCatalog);
  const hasText = typeof props.text === "string" && props.text.length > 0;
  return (
    <>
      {hasText && !props.isLoading ? (
        <TextView text={props.text!} contentType={props.contentType} subType={props.subType} linkPreviews={!!props.linkPreviews} />
      ) : null}
      {props.isLoading ? <Placeholder /> : null}
      {props.contentType === "files" && !hasText && !props.image ? (
        <p className="preview-note text-xs opacity-70">{t("preview.fileDetailsUnavailable")}</p>
      ) : null}
      {props.image ? <ItemImage itemId={props.itemId} value={props.image} /> : null}
      <Extras ocr={props.ocr} description={props.description} />
    </>
  );
}

function Placeholder() {
  return (
    <div className="preview-loading flex flex-col gap-1" aria-hidden>
      {[0, 1, 2].map((i) => (
        <div key={i} className="skeleton h-4 w-full" />
      ))}
    </div>
  );
}

const plain = (text: string) => <div className="preview-text whitespace-pre-wrap break-words">{text}</div>;

export function TextView(props: { text: string; contentType?: string | null; subType?: string | null; linkPreviews: boolean }) {
  const text = codePointPrefix(props.text);
  if (text.startsWith("https://")) {
    // Only a text that is one address goes to the site; the rest of a copy stays on the device.
    const url = text.trim();
    return props.linkPreviews && isLink(url) ? <LinkPreviewCard url={url} /> : <p className="preview-link break-all whitespace-pre-wrap">{text}</p>;
  }
  if (props.contentType === "code") {
    const fenced = fencedBlock(text);
    const code = fenced ? fenced.body : text;
    const language = props.subType || fenced?.language || null;
    return (
      <Suspense fallback={<pre className="preview-code whitespace-pre-wrap break-words text-xs">{code}</pre>}>
        <CodeView code={code} language={language} />
      </Suspense>
    );
  }
  if (props.contentType === "text" && props.subType !== "markdown") {
    if (props.subType === "math") {
      return (
        <Suspense fallback={plain(text)}>
          <MathView source={text} />
        </Suspense>
      );
    }
    return plain(text);
  }
  return (
    <Suspense fallback={plain(text)}>
      <MarkdownView text={text} />
    </Suspense>
  );
}

function ItemImage(props: { itemId: string; value: string }) {
  const t = useTranslator(clipboardCatalog);
  const source = imageSource(props.value);
  const ids = useMemo(() => (source?.kind === "asset" ? [source.assetId] : []), [source?.kind === "asset" ? source.assetId : ""]);
  const urls = useAssetUrls(props.itemId, ids);
  const src = source?.kind === "url" ? source.url : source?.kind === "asset" ? urls[source.assetId] : undefined;
  if (!src) return null;
  return (
    <img
      className="preview-image max-h-28 rounded object-contain"
      src={src}
      alt={t("preview.clipboardImageAlt")}
      draggable={false}
      onError={(event) => {
        console.error(PREVIEW_FAILED, src);
        event.currentTarget.hidden = true;
      }}
    />
  );
}

function Extras(props: { ocr?: readonly string[] | null | undefined; description?: string | null | undefined }) {
  const t = useTranslator(clipboardCatalog);
  const ocr = (props.ocr ?? []).filter((o) => typeof o === "string" && o.trim().length > 0);
  const description = typeof props.description === "string" && props.description.trim() ? props.description : null;
  if (ocr.length === 0 && !description) return null;
  return (
    <>
      {ocr.map((text, i) => (
        <details key={i} className="preview-ocr text-xs">
          <summary>{t("preview.ocr")}</summary>
          <div className="whitespace-pre-wrap break-words">{codePointPrefix(text)}</div>
        </details>
      ))}
      {description ? (
        <details className="preview-description text-xs">
          <summary>{t("preview.description")}</summary>
          <div className="whitespace-pre-wrap break-words">{codePointPrefix(description)}</div>
        </details>
      ) : null}
    </>
  );
}

const FILE_ICONS: Record<FileIconKind, LucideIcon> = {
  image: FileImage,
  video: FileVideo,
  audio: FileAudio,
  pdf: FileText,
  archive: FileArchive,
  spreadsheet: FileSpreadsheet,
  code: FileCode,
  text: FileText,
  file: File,
};

function FilesView(props: { itemId: string; files: PreviewFile[] }) {
  const ui = useTranslator(uikitCatalog);
  const t = useTranslator(clipboardCatalog);
  const thumb = thumbnailFile(props.files);
  const ids = useMemo(() => (thumb ? [thumb.assetId] : []), [thumb?.assetId]);
  const urls = useAssetUrls(props.itemId, ids);
  const thumbUrl = thumb ? urls[thumb.assetId] : undefined;
  const rest = props.files.length - FILES_SHOWN;
  return (
    <div className="preview-files flex gap-2">
      <div className="min-w-0 flex-1">
        <p className="text-xs font-semibold">
          {ui("clipboardItemPreview.fileSummary", { count: props.files.length, size: formatSize(totalSize(props.files)) })}
        </p>
        <ul className="text-xs" aria-label={t("files.list")}>
          {props.files.slice(0, FILES_SHOWN).map((file, i) => {
            const Icon = FILE_ICONS[fileIconKind(file.mimeType)];
            return (
              <li key={`${file.assetId}-${i}`} className="flex items-center gap-1" data-file-kind={fileIconKind(file.mimeType)}>
                <Icon size={12} aria-hidden />
                <span className="truncate">{file.name}</span>
                <span className="opacity-70 shrink-0">{formatSize(file.byteLength ?? 0)}</span>
              </li>
            );
          })}
        </ul>
        {rest > 0 ? <p className="text-xs opacity-70">{ui("clipboardItemPreview.fileMore", { count: rest })}</p> : null}
      </div>
      {thumb && thumbUrl ? (
        <img
          className="preview-thumbnail h-16 w-16 shrink-0 rounded object-cover"
          src={thumbUrl}
          alt={t("files.thumbnailAlt", { name: thumb.name })}
          draggable={false}
          onError={(event) => {
            console.error(PREVIEW_FAILED, thumbUrl);
            event.currentTarget.hidden = true;
          }}
        />
      ) : null}
    </div>
  );
}

function richImageIds(rich: RichClipboardContent): string[] {
  const out: string[] = [];
  for (const item of rich.items ?? []) for (const id of item.images ?? []) if (isAssetId(id) && !out.includes(id)) out.push(id);
  return out;
}

function Images(props: { ids: readonly string[]; urls: Readonly<Record<string, string>> }) {
  const t = useTranslator(clipboardCatalog);
  const shown = props.ids.filter((id) => Object.hasOwn(props.urls, id));
  if (shown.length === 0) return null;
  return (
    <div className="preview-images flex flex-wrap gap-1">
      {shown.map((id) => (
        <img key={id} className="max-h-28 rounded object-contain" src={props.urls[id]} alt={t("preview.clipboardImageAlt")} draggable={false} />
      ))}
    </div>
  );
}

function RichView(props: ItemPreviewProps & { rich: RichClipboardContent }) {
  const t = useTranslator(clipboardCatalog);
  const { rich } = props;
  const ids = useMemo(() => richImageIds(rich), [rich]);
  const urls = useAssetUrls(props.itemId, ids);
  if (rich.textEdited) {
    return (
      <>
        {typeof props.text === "string" && props.text.length > 0 ? plain(codePointPrefix(props.text)) : null}
        <Images ids={ids} urls={urls} />
      </>
    );
  }
  const parts: ReactNode[] = [];
  (rich.items ?? []).forEach((item: RichItem, index) => {
    const imagesNode = <Images ids={item.images ?? []} urls={urls} />;
    const preview = richItemPreview(props.registry, { item, itemId: props.itemId, urls, imagesNode });
    if (!preview.main && preview.supplementary.length === 0) return;
    parts.push(
      <div key={index} className="preview-rich-item">
        {preview.main ? preview.main.node : imagesNode}
        {preview.supplementary.map((s, i) => (
          <div key={i}>{s.node}</div>
        ))}
        {preview.main ? <Images ids={preview.images} urls={urls} /> : null}
      </div>,
    );
  });
  if (parts.length > 0) return <>{parts}</>;
  const types = [...new Set((rich.items ?? []).flatMap((i) => (i.formats ?? []).map((f) => f.type)))];
  return (
    <div className="preview-rich-fallback text-xs">
      <p>{t("preview.unavailable")}</p>
      {types.length > 0 ? <p className="opacity-70">{types.join(", ")}</p> : null}
      <Images ids={ids} urls={urls} />
    </div>
  );
}
