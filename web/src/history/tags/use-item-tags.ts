// The tag list under "tags" and the attach and detach of one copy's tags.
import { useCallback, useState } from "react";
import useSWR from "swr";
import { useTandrillApp } from "../../app/providers";
import { TAG_NAME_REQUIRED } from "./rules";

export const tagsKey = ["tags"] as const;

export interface ItemTags {
  tags: { name: string }[];
  error: unknown;
  isLoading: boolean;
  isCreating: boolean;
  isDeleting: boolean;
  createTag(args: { itemId: string; tagName: string }): Promise<void>;
  deleteTag(args: { itemId: string; tagName: string }): Promise<void>;
}

export function useItemTags(options: { fetchList?: boolean } = {}): ItemTags {
  const api = useTandrillApp().apis.tags;
  const swr = useSWR(options.fetchList === false ? null : tagsKey, () => api.listTags(), {
    revalidateOnFocus: false,
    shouldRetryOnError: false,
  });
  const [creating, setCreating] = useState(0);
  const [deleting, setDeleting] = useState(0);
  const { mutate } = swr;

  const createTag = useCallback(
    async ({ itemId, tagName }: { itemId: string; tagName: string }) => {
      const name = tagName.trim();
      if (name.length === 0) throw new Error(TAG_NAME_REQUIRED);
      setCreating((n) => n + 1);
      try {
        await api.attachTag({ itemId, tagName: name });
        await mutate().catch(() => undefined);
      } finally {
        setCreating((n) => n - 1);
      }
    },
    [api, mutate],
  );

  const deleteTag = useCallback(
    async ({ itemId, tagName }: { itemId: string; tagName: string }) => {
      setDeleting((n) => n + 1);
      try {
        await api.detachTag({ itemId, tagName });
      } finally {
        setDeleting((n) => n - 1);
        await mutate().catch(() => undefined);
      }
    },
    [api, mutate],
  );

  return {
    tags: swr.data ?? [],
    error: swr.error,
    isLoading: swr.isLoading,
    isCreating: creating > 0,
    isDeleting: deleting > 0,
    createTag,
    deleteTag,
  };
}
